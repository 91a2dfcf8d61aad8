/*
 * Runs the notice check as a chain: build the request, exchange it over a stream from the caller's
 * Connect, cut the address out of the reply, and keep it only if it is browsable. CheckNotice
 * folds every failure into empty text, while CheckConnection sends the same request but sorts the
 * failures into results with their text. Neither keeps state between calls.
 */
#include "core/online/notice.h"

#include "core/net/ascii.h"
#include "core/net/http_request.h"
#include "core/online/endpoints.h"
#include "core/online/text_between.h"

namespace tivolen::online {

std::string NoticeRequest(const net::BaseAddress& reportHost) {
    const std::string host = net::HostHeaderValue(reportHost);
    return net::RequestHead("GET", ReportTarget(), "1.1",
                            {{"Host", host}, {"Accept", kAcceptValue}, {"User-Agent", kNoticeUserAgent}});
}

std::string FetchNoticeText(const Connect& connect, const net::BaseAddress& reportHost,
                            const net::ReplyLimits& limits) {
    // The notice is optional by nature: whatever goes wrong, the program simply shows nothing.
    try {
        const std::unique_ptr<net::Stream> stream = connect(reportHost);
        if (!stream) return {};
        // RequireSuccess throws for a reply that is not a success, which the handler below turns
        // into empty text like a failed connection.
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
        // Compared as unsigned so that bytes from 0x80 up pass; as negative chars they would fall
        // under the 0x20 limit and be refused.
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

std::string CheckNotice(const Connect& connect, const net::BaseAddress& reportHost,
                        const net::ReplyLimits& limits) {
    // FetchNoticeText already swallows its own failures; this handler covers what cutting out the
    // address may throw, such as a failed allocation.
    try {
        return NoticeAddressToOpen(FetchNoticeText(connect, reportHost, limits));
    } catch (...) {
        return {};
    }
}

ConnectionCheck CheckConnection(const Connect& connect, const net::BaseAddress& reportHost,
                                const net::ReplyLimits& limits) {
    ConnectionCheck check;
    std::unique_ptr<net::Stream> stream;
    try {
        stream = connect(reportHost);
        // Thrown so that a null stream leaves through the handlers below, with result still at its
        // default, Unreachable.
        if (!stream) throw Error("No connection.");
    } catch (const net::CertificateError& e) {
        // Of the three handlers for a failed connect, this is the one that changes result.
        check.result = ConnectionCheck::Result::CertificateRefused;
        check.detail = e.what();
        return check;
    } catch (const std::exception& e) {
        check.detail = e.what();
        return check;
    } catch (...) {
        check.detail = "Unknown failure.";
        return check;
    }
    // The stream only exists once a TLS handshake has checked the server.
    check.secure = reportHost.scheme == net::Scheme::Https;
    try {
        const net::Reply reply = net::Exchange(*stream, NoticeRequest(reportHost), nullptr, nullptr, limits);
        // Stored before the success test, so it is set for a 2xx reply as well.
        check.status = reply.status;
        if (reply.isSuccess()) {
            check.result = ConnectionCheck::Result::Answered;
        } else {
            check.result = ConnectionCheck::Result::NoValidReply;
            // Called only for the text of its exception. The inner handler keeps that text from
            // passing through the outer one.
            try {
                net::RequireSuccess(reply);
            } catch (const std::exception& e) {
                check.detail = e.what();  // the status and reason in the words of every other failure
            }
        }
    } catch (const std::exception& e) {
        check.result = ConnectionCheck::Result::NoValidReply;
        check.detail = e.what();
    } catch (...) {
        check.result = ConnectionCheck::Result::NoValidReply;
        check.detail = "Unknown failure.";
    }
    return check;
}

}  // namespace tivolen::online
