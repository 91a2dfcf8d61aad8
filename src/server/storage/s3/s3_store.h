#pragma once
// Image bytes as objects in an S3-compatible store (AWS S3, Ceph's RADOS Gateway, MinIO, ...):
// path-style addresses, requests signed with AWS Signature Version 4 by libcurl.
#include <string>
#include <vector>

#include "server/common/owners.h"
#include "server/storage/pool.h"
#include "server/storage/storage.h"

namespace tivolen::server {

struct S3Location {
    std::string bucket;
    std::string endpoint;  // scheme://host[:port], no trailing slash
    std::string region;
    std::string prefix;  // folder inside the bucket for every object ("" or ending in '/')
};

// Reads "s3://BUCKET?endpoint=URL&region=R[&prefix=P]". Without an endpoint the address is AWS's
// for the region. Throws std::invalid_argument on anything else.
S3Location ParseS3Url(std::string_view url);

struct S3Credentials {
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;
};

// AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN) when set, else the profile
// AWS_PROFILE (or "default") of the shared credentials file (AWS_SHARED_CREDENTIALS_FILE or
// ~/.aws/credentials). Throws StorageError when neither has keys.
S3Credentials LoadS3Credentials();

class S3BlobStore : public BlobStore {
public:
    // `spool` is a local folder for uploads in progress (made when missing, emptied here).
    // Creates the bucket when the store has none of that name. Throws StorageError when the
    // store cannot be reached.
    S3BlobStore(S3Location where, S3Credentials keys, std::filesystem::path spool);

    void putFile(std::string_view name, const std::filesystem::path& file) override;
    void putBytes(std::string_view name, std::string_view bytes) override;
    std::optional<std::uint64_t> size(std::string_view name) override;
    std::unique_ptr<BlobReader> open(std::string_view name, std::uint64_t offset,
                                     std::uint64_t length) override;
    bool remove(std::string_view name) override;
    std::vector<BlobInfo> list() override;
    std::filesystem::path spoolFolder() override;
    bool healthCheck(std::string& why) override;

    struct Request;  // one HTTP exchange, defined in the .cpp
    struct Response;
    Response perform(const Request& request);

private:
    S3Location where_;
    S3Credentials keys_;
    std::filesystem::path spool_;
    // Easy handles, each kept for its open connection to the store; as many as are asked for at
    // once, at most 32 idle.
    Pool<UniqueCurl> handles_;
};

}  // namespace tivolen::server
