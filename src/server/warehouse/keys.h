#pragma once
// Secrets and names the server makes: image ids, claim secrets, owner tokens. All come from the
// OS random source, never from the content, the time or a counter, so nobody can guess the next
// one or tell two uploads of the same file apart by their keys.
#include <cstddef>
#include <string>
#include <string_view>

#include "server/storage/digest.h"  // Sha256Hex: the hashes of the secrets made here

namespace tivolen::server {

// 22 letters and digits: 62^22 > 2^130.
inline constexpr std::size_t kIdLength = 22;
// Between the id and the claim secret in the key handed to the uploader ("ID~CLAIM"). '~' is
// one of the characters a URL never needs to encode.
inline constexpr char kClaimSeparator = '~';

// n bytes from getrandom(2); throws std::runtime_error when the source fails.
std::string RandomBytes(std::size_t n);
// kIdLength characters of [A-Za-z0-9], uniformly (rejection sampling, no modulo bias).
std::string RandomToken();
// True for exactly kIdLength characters of [A-Za-z0-9].
bool IsToken(std::string_view s);

// a == b, in a time that depends on the lengths only: how much of a stored hash a guess
// matched must not show in the answer's timing.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace tivolen::server
