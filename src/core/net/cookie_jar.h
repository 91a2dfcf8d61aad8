#pragma once
// Cookies held in memory for the life of the program: what a service sets with Set-Cookie is
// sent back in a Cookie header on later requests to the same host. Only what deciding that
// needs is read from the attributes: Max-Age and Expires (a cookie whose life is over is
// removed, which is how services log a client out). Domain and Path are not looked at: the
// program talks to a single path per host and never shares cookies between hosts, so every
// cookie is treated as host-only and valid for every path. The host is compared without
// regard to case and without the port (cookies do not separate ports).
//
// Not thread-safe: one upload runs at a time, and the thread that ends hands it to the next.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_reply.h"

namespace tivolen::net {

struct CookieLimits {
    std::size_t maxCookiesPerHost = 50;  // the oldest goes when a new one would exceed this
    std::size_t maxCookieBytes = 4096;   // name and value together; a larger cookie is dropped
    std::size_t maxHosts = 16;           // the program talks to a handful of hosts
    // A cap of 0 makes a jar that keeps nothing.
};

class CookieJar {
public:
    explicit CookieJar(CookieLimits limits = {}) : limits_(limits) {}

    // One Set-Cookie header value received from host at nowUnixSeconds. Malformed values
    // (no "=", empty name, control bytes) are ignored, as browsers do.
    void store(std::string_view host, std::string_view setCookie, std::int64_t nowUnixSeconds);
    // Every Set-Cookie header of a reply, in order, whatever its status.
    void storeFrom(std::string_view host, const Reply& reply, std::int64_t nowUnixSeconds);

    // "name=value; name2=value2" in the order the cookies were first set, leaving out expired
    // ones; empty when nothing is held for the host.
    std::string cookieHeader(std::string_view host, std::int64_t nowUnixSeconds) const;

    std::size_t count() const;

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::int64_t expires;  // Unix seconds; kNever for a session cookie
    };
    struct HostCookies {
        std::string host;  // lower case
        std::vector<Cookie> cookies;
    };

    CookieLimits limits_;
    std::vector<HostCookies> hosts_;
};

// A cookie date (RFC 6265, 5.1.1: "Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15
// 07:28:00 GMT", "Wed Oct 21 07:28:00 2015") as Unix seconds; false when it is not one.
bool ParseCookieDate(std::string_view text, std::int64_t& unixSeconds);

}  // namespace tivolen::net
