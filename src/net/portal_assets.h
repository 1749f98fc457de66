#pragma once
// The phone pages' files (scripts, styles, page templates) kept under
// assets/portal/ and built into the program, so the portal needs nothing
// beside the executable and serves the bytes that were linted.
#include <map>
#include <string>
#include <string_view>

namespace tw::net::portal_assets {

// The file at `path` below assets/portal/ ("js/forms.js"). A name that was not
// built in is a fault of the program itself: std::logic_error.
std::string_view file(std::string_view path);

// The template `tmpl` with each "{{name}}" replaced by its value in `values`;
// the values are put in as they are (escaping is the caller's) and are not
// searched again. A name without a value is a fault: std::logic_error.
std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values);

}  // namespace tw::net::portal_assets
