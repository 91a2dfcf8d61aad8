#pragma once
// How the browser window's page prints: its own header and footer codes (page title, page
// number of total; address and date) in portrait, whatever the user has set for other programs.
#include <string_view>

namespace tivolen::web {

// UTF-8. In the browser's codes &w is the title, &p the page, &P the page count, &u the address,
// &d the date and &b separates the left, centre and right parts.
inline constexpr std::string_view kPrintHeader = "&w&b&p의 &P페이지";
inline constexpr std::string_view kPrintFooter = "&u&b&d";

}  // namespace tivolen::web
