#pragma once
// How the portal reaches the shop's host name and its trusted certificate.
// The default has neither, so the portal runs on its self-signed pair.
#include <optional>
#include <string>

#include "net/portal_cert.h"

namespace tw::net {

class PortalHostKeeper {
public:
    virtual ~PortalHostKeeper() = default;
    // The shop's own host name; empty when there is none.
    virtual std::string hostname() { return {}; }
    // A certificate for `host` that is valid now, with its chain and key.
    virtual std::optional<CertPair> usable_cert(const std::string& /*host*/) { return std::nullopt; }
    // The address reporter and the certificate keeper's threads.
    virtual void start() {}
    virtual void stop() {}
};

}  // namespace tw::net
