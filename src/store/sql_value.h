/*
 * Holds one SQL value as NULL, integer, real or text, and builds rows and parameter lists from it.
 * The implicit constructors let callers write plain C++ values in a braced parameter list.
 */
#pragma once
// Values that go into and come out of SQL statements.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

class Value {
public:
    using Variant = std::variant<std::monostate, int64_t, double, std::string>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<int64_t>(v)) {}
    Value(long v) : v_(static_cast<int64_t>(v)) {}
    Value(long long v) : v_(static_cast<int64_t>(v)) {}
    Value(unsigned v) : v_(static_cast<int64_t>(v)) {}
    Value(bool v) : v_(static_cast<int64_t>(v ? 1 : 0)) {}
    Value(double v) : v_(v) {}
    // Without this overload a string literal would convert to bool and be stored as 1. The pointer
    // must not be null.
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_int() const { return std::holds_alternative<int64_t>(v_); }
    bool is_real() const { return std::holds_alternative<double>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }

    // Lenient readers: NULL gives the fallback, text is parsed when it can be.
    int64_t as_int(int64_t fallback = 0) const;
    double as_real(double fallback = 0.0) const;
    std::string as_text() const;  // NULL gives ""
    const Variant& raw() const { return v_; }

    // Compares the held type first, so integer 1 differs from real 1.0. Two NULLs are equal here,
    // unlike in SQL.
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Variant v_;
};

using Row = std::vector<Value>;
using Rows = std::vector<Row>;
using Params = std::vector<Value>;

}  // namespace tw
