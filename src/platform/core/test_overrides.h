#pragma once
// The built-in outside addresses and trusted CAs can be pointed at local fakes
// only in builds made for tests; the shop's own build never reads these
// variables, so nothing in its environment can redirect payments or updates.
#include <cstdlib>

namespace tw::platform {

inline const char* test_override_env(const char* name) {
#ifdef TW_TEST_OVERRIDES
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace tw::platform
