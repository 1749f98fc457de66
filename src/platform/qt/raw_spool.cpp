/*
 * Hands a block of bytes to a CUPS queue as a job of its own holding one raw document. The job is
 * created, its document started, the bytes written and the document finished, in that order, as
 * each call builds on the one before. They share the default CUPS connection and its last-error
 * text, so the text of a failure must be taken before another CUPS call is made.
 */
#include "platform/qt/raw_spool.h"

#include <cups/cups.h>

namespace tw::platform {

namespace {

std::string last_cups_error(const char* what) {
    const char* s = cupsLastErrorString();
    return std::string(what) + (s && *s ? std::string(": ") + s : std::string());
}

// The default destination's name, or empty when the spooler names none.
std::string default_destination() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

}  // namespace

RawJobResult send_raw_print_job(const std::string& printer, const std::string& document_name,
                                const std::string& data) {
    const std::string queue = printer.empty() ? default_destination() : printer;
    if (queue.empty()) return {false, "no default printer"};

    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), document_name.c_str(), 0, nullptr);
    if (job <= 0) return {false, last_cups_error(("cannot open printer " + queue).c_str())};

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, document_name.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Read before the cancel below, which can replace the last error with its own outcome.
        const std::string why = last_cups_error("cannot start document");
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
        return {false, why};
    }
    const bool written =
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
    const std::string write_error = written ? std::string() : last_cups_error("write failed");
    // The document is ended even after a failed write, so the job never
    // stays open on the spooler.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
    if (!written) return {false, write_error};
    // IPP success codes run up to this one, so a job accepted with ignored or conflicting
    // attributes still counts as sent.
    if (finished > IPP_STATUS_OK_CONFLICTING) return {false, last_cups_error("spooler refused the job")};
    return {true, {}};
}

}  // namespace tw::platform
