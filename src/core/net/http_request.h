#pragma once
// The head of an HTTP/1.x request: request line, header lines, empty line. The program's
// peers are matched byte for byte, so the caller gives every header in its order and nothing
// is added on the way (no default headers, no reordering, no case changes).
#include <initializer_list>
#include <string>
#include <string_view>

namespace tivolen::net {

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// method SP target SP "HTTP/" version CRLF, then name ": " value CRLF for each field, then CRLF.
// A field with an empty name is skipped, so an optional header can sit in its place in the
// list. Throws tivolen::Error when any part holds CR, LF or NUL, or the target or method holds
// a space: such a request would be split differently by the server than intended.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view version,
                        std::initializer_list<HeaderField> fields);

}  // namespace tivolen::net
