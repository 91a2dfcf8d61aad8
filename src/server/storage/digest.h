#pragma once
// SHA-256 as lower-case hexadecimal: over bytes that arrive in pieces (a stored blob read in
// chunks), over bytes at hand, and over a file read a piece at a time, never whole. The one
// SHA-256 of the server: stored secrets' hashes, S3 payload hashes, migration read-backs.
#include <openssl/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tivolen::server {

class Sha256Stream {
public:
    // Throws StorageError when the digest cannot be had.
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(std::string_view bytes);
    // The digest of everything added; the stream is done with then.
    std::string hex();

private:
    EVP_MD_CTX* ctx_;
};

std::string Sha256Hex(std::string_view bytes);
// Throws StorageError ("cannot read <file name>") when the file cannot be read to its end.
std::string Sha256FileHex(const std::filesystem::path& file);

}  // namespace tivolen::server
