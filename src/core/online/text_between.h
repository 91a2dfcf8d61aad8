#pragma once
// The text between two markers, the way the service's replies are read: the upload reply's
// "[OK:" and "[ERR:" fields (case-sensitive) and the notice page's "<url>" element (any case).
// Both work on bytes, so they serve replies in the ANSI code page and UTF-8 alike.
#include <string>
#include <string_view>

namespace tivolen::online {

// The text after the first startMarker and before the first endMarker that follows it,
// compared byte for byte. An empty startMarker means the start of source. Empty text when
// startMarker is not found, or endMarker is empty or not found after it.
std::string TextBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker);

// The same with ASCII letters compared without regard to case (other bytes as they are); the
// result keeps the source's own case. Unlike TextBetween, an empty endMarker gives everything
// after the start marker.
std::string TextBetweenNoCase(std::string_view source, std::string_view startMarker,
                              std::string_view endMarker);

}  // namespace tivolen::online
