#pragma once
// One field of a JSON answer from an outside service: a missing or mistyped
// field reads as empty text and never throws.
#include <string>

namespace tw::net {

// The key's text; empty when the value is not an object, or the key is
// missing or holds anything but text.
template <class Json>
std::string text_field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// The key's text, or any other value but null in its JSON form (services
// that send an id as a number one day and as text the next).
template <class Json>
std::string text_or_json_field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (it->is_string()) return it->template get<std::string>();
    return it->dump();
}

}  // namespace tw::net
