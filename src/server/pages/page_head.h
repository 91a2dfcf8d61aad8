#pragma once
// The head every page starts with: the language, the viewport, no referrer sent from a page
// that names a secret address, the shared style sheet and script.
#include <string>

namespace tivolen::server {

// Up to and including "</head>\n"; extraHead goes in before the style sheet.
std::string PageHead(const std::string& title, const std::string& extraHead);

}  // namespace tivolen::server
