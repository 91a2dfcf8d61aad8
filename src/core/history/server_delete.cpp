#include "core/history/server_delete.h"

#include "core/net/http_request.h"
#include "core/online/text_between.h"

namespace tivolen::history {

std::optional<DeleteRequest> DeleteRequestFor(std::string_view address) {
    std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::size_t pathStart = address.find('/', schemeEnd + 3);
    if (pathStart == std::string_view::npos) return std::nullopt;
    const std::optional<net::BaseAddress> server = net::ParseBaseAddress(address.substr(0, pathStart));
    if (!server) return std::nullopt;
    const std::string_view path = address.substr(pathStart);
    for (const char c : path)
        if (c <= ' ' || c >= 0x7f || c == '#') return std::nullopt;
    DeleteRequest r;
    r.server = *server;
    try {
        r.head = net::RequestHead("POST", path, "1.1",
                                  {{"Host", net::HostHeaderValue(*server)},
                                   {"Content-Length", "0"},
                                   {"Accept", "text/html"},
                                   {"Connection", "close"}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return r;
}

DeleteOutcome DeleteOutcomeOf(const net::Reply& reply) {
    if (reply.isSuccess()) return {true, {}};
    if (reply.status == 404) return {false, kDeleteGoneText};
    std::string message = std::string(kDeleteFailedText) + " (HTTP " + std::to_string(reply.status);
    const std::string heading = online::TextBetween(reply.body, "<h1>", "</h1>");
    if (!heading.empty() && heading.size() <= 200 && heading.find('<') == std::string::npos)
        message += ": " + heading;
    return {false, message + ")"};
}

DeleteOutcome UnreachableOutcome(std::string_view systemText) {
    std::string message = kDeleteUnreachableText;
    if (!systemText.empty()) message += " (" + std::string(systemText) + ")";
    return {false, message};
}

}  // namespace tivolen::history
