#pragma once
// Raw spool jobs: bytes handed to a printer queue unchanged (no filter, no
// page description), for device commands such as the cash-drawer pulse.
#include <string>

namespace tw::platform {

struct RawJobResult {
    bool ok = false;
    std::string error;  // empty when ok
};

// Sends `data` as one raw document named `document_name` to `printer`; an
// empty name means the system's default printer. Blocks until the spooler
// has taken the job.
RawJobResult send_raw_print_job(const std::string& printer, const std::string& document_name,
                                const std::string& data);

}  // namespace tw::platform
