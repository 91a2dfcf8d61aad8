#include "core/online/notice.h"

#include "core/net/ascii.h"
#include "core/net/http_request.h"
#include "core/online/endpoints.h"
#include "core/online/text_between.h"

namespace tivolen::online {

std::string NoticeRequest(const net::HostPort& reportHost) {
    const std::string host = net::HostHeaderValue(reportHost);
    return net::RequestHead("GET", ReportTarget(), "1.1",
                            {{"Host", host}, {"Accept", kAcceptValue}, {"User-Agent", kNoticeUserAgent}});
}

std::string FetchNoticeText(const Connect& connect, const net::HostPort& reportHost,
                            const net::ReplyLimits& limits) {
    // The notice is optional by nature: whatever goes wrong, the program simply shows nothing.
    try {
        const std::unique_ptr<net::Stream> stream = connect(reportHost);
        if (!stream) return {};
        return net::RequireSuccess(
            net::Exchange(*stream, NoticeRequest(reportHost), nullptr, nullptr, limits));
    } catch (...) {
        return {};
    }
}

bool IsBrowsableAddress(std::string_view address) {
    std::size_t schemeLength = 0;
    if (net::StartsWithNoCase(address, "http://"))
        schemeLength = 7;
    else if (net::StartsWithNoCase(address, "https://"))
        schemeLength = 8;
    else
        return false;
    if (address.size() == schemeLength) return false;
    const char first = address[schemeLength];
    if (first == '/' || first == '?' || first == '#' || first == '\\') return false;
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string NoticeAddressToOpen(std::string_view replyBody) {
    std::string address = TextBetweenNoCase(replyBody, kNoticeStartMarker, kNoticeEndMarker);
    if (!IsBrowsableAddress(address)) return {};
    return address;
}

std::string CheckNotice(const Connect& connect, const net::HostPort& reportHost,
                        const net::ReplyLimits& limits) {
    try {
        return NoticeAddressToOpen(FetchNoticeText(connect, reportHost, limits));
    } catch (...) {
        return {};
    }
}

}  // namespace tivolen::online
