// Run with every test variable set (by CTest): built the way the shop's
// program is, the overrides must all read as unset.
#include <cstdio>

#include "platform/core/test_overrides.h"

int main() {
    using tw::platform::TestOverride;
    const TestOverride all[] = {TestOverride::line_pay_url,         TestOverride::ca_file,
                                TestOverride::line_api_url,         TestOverride::relay_urls,
                                TestOverride::selfcheck_fail,       TestOverride::update_pubkeys,
                                TestOverride::acme_directory,       TestOverride::data_folder_wait_ms,
                                TestOverride::exit_backup_delay_ms, TestOverride::log_info};
    int passed = 0, failed = 0;
    for (const TestOverride o : all) {
        if (tw::platform::test_override(o)) {
            std::printf("override %d honoured in a build without test overrides\n", static_cast<int>(o));
            ++failed;
        } else {
            ++passed;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
