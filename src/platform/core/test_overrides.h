#pragma once
// The built-in outside addresses and trusted CAs can be pointed at local fakes
// only in builds made for tests (TW_TEST_OVERRIDES); the shop's own build
// neither reads these variables nor holds their names, so nothing in its
// environment can redirect payments or updates.

namespace tw::platform {

enum class TestOverride {
    line_pay_url,
    ca_file,
    line_api_url,
    relay_urls,
    selfcheck_fail,
    update_pubkeys,
    acme_directory,
    update_stall_seconds,
    data_folder_wait_ms,
    exit_backup_delay_ms,
    log_info
};

// The value set for `which`, or null (always null in the shop's build).
const char* test_override(TestOverride which);

#ifdef TW_TEST_OVERRIDES
// The environment variable behind each override; test builds only.
constexpr const char* test_override_name(TestOverride which) {
    switch (which) {
        case TestOverride::line_pay_url:
            return "TIDEWICK_TEST_LINEPAY_URL";
        case TestOverride::ca_file:
            return "TIDEWICK_TEST_CA_FILE";
        case TestOverride::line_api_url:
            return "TIDEWICK_TEST_LINE_API_URL";
        case TestOverride::relay_urls:
            return "TIDEWICK_TEST_RELAY_URLS";
        case TestOverride::selfcheck_fail:
            return "TIDEWICK_SELFCHECK_FAIL";
        case TestOverride::update_pubkeys:
            return "TIDEWICK_TEST_UPDATE_PUBKEYS";
        case TestOverride::acme_directory:
            return "TIDEWICK_TEST_ACME_DIRECTORY";
        case TestOverride::update_stall_seconds:
            return "TIDEWICK_TEST_UPDATE_STALL_SECONDS";
        case TestOverride::data_folder_wait_ms:
            return "TIDEWICK_TEST_DATA_FOLDER_WAIT_MS";
        case TestOverride::exit_backup_delay_ms:
            return "TIDEWICK_TEST_EXIT_BACKUP_DELAY_MS";
        case TestOverride::log_info:
            return "TIDEWICK_TEST_LOG_INFO";
    }
    return "";
}
#endif

}  // namespace tw::platform
