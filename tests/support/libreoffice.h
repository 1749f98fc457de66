#pragma once
// A real reader for the spreadsheets we write and a real writer for the ones
// we read: LibreOffice headless under a private profile, so runs never share
// or touch a user's settings. A cold start takes seconds: convert many files
// in one call.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// Converts `inputs` into `outdir` with `--convert-to <to>` (e.g. "xlsx",
// "xls", or "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,,true"
// whose text cells come back quoted). `infilter` reads CSV inputs as UTF-8.
// Answers whether LibreOffice ended well. A loaded machine sometimes sees
// soffice give up while it first makes its profile, so a failed call is tried
// once more.
inline bool lo_convert(const std::vector<std::filesystem::path>& inputs, const std::string& to,
                       const std::filesystem::path& outdir, const std::filesystem::path& profile,
                       const std::string& infilter = {}) {
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string cmd = "timeout 180 soffice --headless --norestore -env:UserInstallation=file://" +
                      quote(profile.string()) + " --convert-to " + quote(to);
    if (!infilter.empty()) cmd += " --infilter=" + quote(infilter);
    cmd += " --outdir " + quote(outdir.string());
    for (const auto& in : inputs) cmd += " " + quote(in.string());
    cmd += " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 2; ++attempt)
        if (std::system(cmd.c_str()) == 0) return true;
    return false;
}

// The CSV export whose text cells are quoted and numbers are not, as UTF-8.
inline const std::string LO_CSV_QUOTED = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,,true";
inline const std::string LO_CSV_UTF8_IN = "CSV:44,34,76,1";

}  // namespace tw::test
