#pragma once
// The page registry: pages by class name, some built at start, the rest on
// first access. A failed build puts the page back where it was in the
// pending list and hands the error to the caller.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::shell {

class Page;

class PageNotFound : public std::out_of_range {
public:
    explicit PageNotFound(const std::string& name) : std::out_of_range("page not found: " + name) {}
};

class PageRegistry {
public:
    // Builds the named page (after start-up); throws on failure.
    using Builder = std::function<Page*(const std::string& name)>;

    explicit PageRegistry(Builder builder) : builder_(std::move(builder)) {}

    // The page, built now when pending. Throws PageNotFound for an unknown
    // name and passes on the builder's error.
    Page* at(const std::string& name);
    // As at(), but an unknown name gives `fallback`.
    Page* get(const std::string& name, Page* fallback = nullptr);
    // Built or pending; builds nothing.
    bool contains(const std::string& name) const;
    // Already built (never builds).
    Page* built(const std::string& name) const;

    void store(const std::string& name, Page* page) { built_[name] = page; }
    void defer(const std::string& name) { pending_.push_back(name); }
    const std::vector<std::string>& pending_names() const { return pending_; }

private:
    Builder builder_;
    std::map<std::string, Page*> built_;
    std::vector<std::string> pending_;
};

}  // namespace tw::shell
