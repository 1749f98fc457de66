/*
 * Looks a test setting up in the environment on each call, taking an empty value as unset.
 */
#include "platform/core/test_overrides.h"

#include <cstdlib>

namespace tw::platform {

const char* test_override(TestOverride which) {
#ifdef TW_TEST_OVERRIDES
    const char* v = std::getenv(test_override_name(which));
    return (v && *v) ? v : nullptr;
#else
    (void)which;
    return nullptr;
#endif
}

}  // namespace tw::platform
