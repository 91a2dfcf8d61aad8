#pragma once
// The cookie jar's rules written out plainly, one step after another, to hold the jar against:
// which values are kept, when a cookie's life ends (Max-Age before Expires, the last valid one
// of each, 0 or negative ages and past dates meaning "delete"), replacement in place, the
// oldest cookie of a full host going first, and the oldest host going when a new host would
// exceed the cap. Dates themselves are read by net::ParseCookieDate, which has a check of its
// own (CheckCookieDate).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/cookie_jar.h"

namespace tivolen::fuzz {

class CookieModel {
public:
    explicit CookieModel(const net::CookieLimits& limits) : limits_(limits) {}

    void store(std::string_view host, std::string_view setCookie, std::int64_t now) {
        std::string_view pair = setCookie;
        std::string_view attributes;
        if (const std::size_t semicolon = setCookie.find(';'); semicolon != std::string_view::npos) {
            pair = setCookie.substr(0, semicolon);
            attributes = setCookie.substr(semicolon + 1);
        }
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return;
        const std::string name(Blankless(pair.substr(0, eq)));
        const std::string value(Blankless(pair.substr(eq + 1)));
        if (name.empty() || HasControl(name) || HasControl(value)) return;
        if (name.size() + value.size() > limits_.maxCookieBytes) return;
        if (limits_.maxCookiesPerHost == 0 || limits_.maxHosts == 0) return;
        const std::optional<std::int64_t> ends = EndOfLife(attributes, now);
        const bool alive = !ends || *ends > now;

        const std::string key = Lower(host);
        Host* h = find(key);
        if (!h) {
            if (!alive) return;
            if (hosts_.size() == limits_.maxHosts) hosts_.erase(hosts_.begin());
            hosts_.push_back({key, {}});
            h = &hosts_.back();
        }
        std::vector<Cookie>& cookies = h->cookies;
        std::vector<Cookie> live;
        for (const Cookie& c : cookies)
            if (c.livesAt(now)) live.push_back(c);
        cookies = live;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            if (cookies[i].name != name) continue;
            if (alive) {
                cookies[i].value = value;
                cookies[i].ends = ends;
            } else {
                cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return;
        }
        if (!alive) return;
        if (cookies.size() == limits_.maxCookiesPerHost) cookies.erase(cookies.begin());
        cookies.push_back({name, value, ends});
    }

    std::string header(std::string_view host, std::int64_t now) const {
        std::string out;
        const std::string key = Lower(host);
        for (const Host& h : hosts_) {
            if (h.name != key) continue;
            for (const Cookie& c : h.cookies) {
                if (!c.livesAt(now)) continue;
                if (!out.empty()) out += "; ";
                out += c.name + "=" + c.value;
            }
        }
        return out;
    }

    // Cookies held, including those whose life ended since their host last received one.
    std::size_t count() const {
        std::size_t n = 0;
        for (const Host& h : hosts_) n += h.cookies.size();
        return n;
    }

private:
    struct Cookie {
        std::string name, value;
        std::optional<std::int64_t> ends;  // none: for the life of the program
        bool livesAt(std::int64_t t) const { return !ends || *ends > t; }
    };
    struct Host {
        std::string name;
        std::vector<Cookie> cookies;
    };

    static std::string_view Blankless(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    }
    static bool HasControl(std::string_view s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
        return false;
    }
    static std::string Lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    static bool SameNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

    // When the cookie's life ends, from its attributes: none when they set no end.
    static std::optional<std::int64_t> EndOfLife(std::string_view attributes, std::int64_t now) {
        bool haveMaxAge = false;
        std::optional<std::int64_t> maxAge, expires;
        std::size_t at = 0;
        while (at <= attributes.size() && !attributes.empty()) {
            const std::size_t semicolon = std::min(attributes.find(';', at), attributes.size());
            const std::string_view attribute = attributes.substr(at, semicolon - at);
            at = semicolon + 1;
            const std::size_t eq = attribute.find('=');
            const std::string_view name = Blankless(attribute.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : Blankless(attribute.substr(eq + 1));
            if (SameNoCase(name, "max-age")) {
                const bool negative = !value.empty() && value[0] == '-';
                const std::string_view digits = value.substr(negative ? 1 : 0);
                if (digits.empty() ||
                    !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    continue;
                haveMaxAge = true;
                // Ages beyond 10^12 seconds (some 31,000 years) are all the same: forever here.
                std::int64_t seconds = 0;
                for (char c : digits)
                    seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), 1'000'000'000'000);
                if (negative || seconds == 0)
                    maxAge = std::numeric_limits<std::int64_t>::min();
                else if (now > std::numeric_limits<std::int64_t>::max() - seconds)
                    maxAge = std::nullopt;  // beyond the clock: never ends
                else
                    maxAge = now + seconds;
            } else if (SameNoCase(name, "expires")) {
                std::int64_t when = 0;
                if (net::ParseCookieDate(value, when)) expires = when;
            }
        }
        return haveMaxAge ? maxAge : expires;  // Max-Age wins over Expires
    }

    Host* find(const std::string& key) {
        for (Host& h : hosts_)
            if (h.name == key) return &h;
        return nullptr;
    }

    net::CookieLimits limits_;
    std::vector<Host> hosts_;
};

}  // namespace tivolen::fuzz
