/*
 * Builds a request head in one string, checking each part just before it is appended. A refused
 * part throws out of RequestHead, so no partly built head reaches the caller.
 */
#include "core/net/http_request.h"

#include "core/error.h"

namespace tivolen::net {

namespace {

void CheckPart(std::string_view part, bool spaceAllowed, const char* what) {
    for (char c : part) {
        if (c == '\r' || c == '\n' || c == '\0' || (!spaceAllowed && c == ' '))
            throw Error(std::string("HTTP request ") + what + " holds a forbidden byte");
    }
}

}  // namespace

std::string RequestHead(std::string_view method, std::string_view target, std::string_view version,
                        std::initializer_list<HeaderField> fields) {
    CheckPart(method, false, "method");
    CheckPart(target, false, "target");
    CheckPart(version, false, "version");
    std::string head;
    head.reserve(256);
    head.append(method).append(" ").append(target).append(" HTTP/").append(version).append("\r\n");
    for (const HeaderField& field : fields) {
        // Skipped ahead of the checks, so the value beside an empty name is not examined and
        // cannot throw.
        if (field.name.empty()) continue;
        CheckPart(field.name, false, "header name");
        CheckPart(field.value, true, "header value");
        head.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

}  // namespace tivolen::net
