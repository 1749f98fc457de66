#pragma once
// A store opened only to read the shape the schema step gives a file (the
// restore compares a backup against it). While a SchemaProbe lives on a
// thread, stores opened on that thread run no start-up clean-up that reaches
// beyond their own file: an empty reference store must never take the shop's
// photos for orphans.
namespace tw {

class SchemaProbe {
public:
    SchemaProbe();
    ~SchemaProbe();
    SchemaProbe(const SchemaProbe&) = delete;
    SchemaProbe& operator=(const SchemaProbe&) = delete;
    // Whether one lives on the calling thread.
    static bool active();
};

}  // namespace tw
