/*
 * Cuts the text between two markers out of a string and returns it as its own copy. Both functions
 * look for the end marker only in what follows the start marker, so an earlier end marker is
 * passed over.
 */
#include "core/online/text_between.h"

#include "core/net/ascii.h"

namespace tivolen::online {

std::string TextBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker) {
    std::string_view rest = source;
    if (!startMarker.empty()) {
        const std::size_t p = source.find(startMarker);
        if (p == std::string_view::npos) return {};
        rest = source.substr(p + startMarker.size());
    }
    if (endMarker.empty()) return {};
    const std::size_t q = rest.find(endMarker);
    if (q == std::string_view::npos) return {};
    return std::string(rest.substr(0, q));
}

std::string TextBetweenNoCase(std::string_view source, std::string_view startMarker,
                              std::string_view endMarker) {
    // Upper-casing keeps every byte's position, so positions found in the copy index the source.
    const std::string upperSource = net::AsciiUpper(source);
    std::size_t p = 0;
    if (!startMarker.empty()) {
        p = upperSource.find(net::AsciiUpper(startMarker));
        if (p == std::string::npos) return {};
    }
    const std::size_t restStart = p + startMarker.size();
    // A found marker lies wholly inside source, so restStart is at most its size and substr cannot
    // throw.
    const std::string_view rest = source.substr(restStart);
    if (endMarker.empty()) return std::string(rest);
    // The search runs in the upper-case copy but the cut is made in source: for "<Url>ab</URL>"
    // with "<url>" and "</url>", restStart is 5, q is 2 and the result "ab".
    const std::size_t q = std::string_view(upperSource).substr(restStart).find(net::AsciiUpper(endMarker));
    if (q == std::string_view::npos) return {};
    return std::string(rest.substr(0, q));
}

}  // namespace tivolen::online
