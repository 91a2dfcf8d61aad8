#pragma once
// Percent-encoding of text that goes into an address. Whatever a server sends back must not be
// able to change the address it is put into: a '&', '#', '/', space or line break inside a key
// would add a parameter, cut the query or split the line.
#include <string>
#include <string_view>

namespace tivolen::net {

// Every byte outside the unreserved set (A-Z a-z 0-9 '-' '.' '_' '~') as "%" and two uppercase
// hexadecimal digits; bytes of multi-byte characters one by one.
std::string PercentEncode(std::string_view bytes);

}  // namespace tivolen::net
