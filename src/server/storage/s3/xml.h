#pragma once
// Reading an S3 store's XML answers (a listing, an error's <Code>): only what the store writes,
// no general parser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::server {

// The text with the five predefined entities replaced; any other '&' stays as it is.
std::string XmlUnescape(std::string_view s);
// The text of the first <tag>...</tag> in `xml` from `from`, unescaped; sets `from` past it.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, std::size_t& from);
// "YYYY-MM-DDTHH:MM:SS..." (UTC) as Unix seconds; 0 when it is not that.
std::int64_t ParseIsoTime(const std::string& text);

}  // namespace tivolen::server
