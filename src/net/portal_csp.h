#pragma once
// The Content-Security-Policy of the phone portal and the photo channel.
// Pages carry no inline script and no inline handler: the portal's page
// scripts are its own routes under /js/, so a name or note that slipped past
// escaping still cannot run. Inline styles stay allowed (styles only).
#include <string>
#include <string_view>

namespace tw::net {

// The script source the portal's pages use.
inline constexpr std::string_view SCRIPTS_OF_SELF = "'self'";

// The whole policy; `script_src` lists where scripts may come from.
std::string portal_content_security_policy(std::string_view script_src = SCRIPTS_OF_SELF);

// "'sha256-<Base64>'": the source that allows exactly this inline script
// (the text between <script> and </script>).
std::string script_hash_source(std::string_view script);

}  // namespace tw::net
