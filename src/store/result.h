#pragma once
// The one answer of the store's writes and shop operations: whether it
// worked, the shop-facing message (the guard's or the database's reason on
// failure, a success text where the operation has one) and what the caller
// needs next. Marked [[nodiscard]]: an answer that may be a failure is
// never dropped unread.
#include <string>
#include <utility>
#include <variant>

namespace tw {

template <typename T = std::monostate>
struct [[nodiscard]] Result {
    bool ok = false;
    std::string message;
    T value{};

    explicit operator bool() const { return ok; }
    // The value, read like an optional's once `ok` was checked.
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }

    static Result success(T v = T{}, std::string msg = {}) { return {true, std::move(msg), std::move(v)}; }
    static Result failure(std::string msg, T v = T{}) { return {false, std::move(msg), std::move(v)}; }
};

// A write with nothing to hand back but its outcome.
using Outcome = Result<>;

}  // namespace tw
