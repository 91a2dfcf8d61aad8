// Where the S3 store is and the keys it is reached with: the s3:// address of --blobs, and the
// credentials from the environment or the shared credentials file.
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "server/http/helpers.h"
#include "server/storage/s3/s3_store.h"  // declares what is defined here

namespace tivolen::server {

namespace {

// The percent-decoded value of `key` in an address's query; empty when it is not there. A '+'
// is a plus: an s3:// address is a URI that only percent-escapes.
std::string queryValue(std::string_view query, std::string_view key) {
    // The first pair with the name wins when a key is repeated. A key given with an empty value
    // looks the same as a missing one, so the caller's defaults cover both.
    for (const QueryPair& p : QueryPairs(query))
        if (p.name == key) return PercentDecode(p.value, PlusIs::Plus);
    return {};
}

// getline leaves the '\r' of a CRLF line at its end, so '\r' is cut from the back along with
// blanks and tabs.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    std::size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string{} : s.substr(a);
}

}  // namespace

S3Location ParseS3Url(std::string_view url) {
    if (!url.starts_with("s3://")) throw std::invalid_argument("blob store address must start with s3://");
    std::string_view rest = url.substr(5);
    // With no '?' this is npos, and substr(0, npos) then takes the whole rest as the bucket.
    const std::size_t q = rest.find('?');
    S3Location where;
    where.bucket = std::string(rest.substr(0, q));
    while (!where.bucket.empty() && where.bucket.back() == '/') where.bucket.pop_back();
    // Trailing slashes are gone by now, so a '/' still here means a path after the bucket; a
    // folder has to come as prefix= instead.
    if (where.bucket.size() < 3 || where.bucket.size() > 63 || where.bucket.find('/') != std::string::npos)
        throw std::invalid_argument("s3:// address needs a bucket name of 3 to 63 characters");
    for (char c : where.bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            throw std::invalid_argument("bucket names are lower-case letters, digits, '-' and '.'");
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
    where.region = queryValue(query, "region");
    if (where.region.empty()) where.region = "us-east-1";
    where.endpoint = queryValue(query, "endpoint");
    if (where.endpoint.empty()) where.endpoint = "https://s3." + where.region + ".amazonaws.com";
    while (!where.endpoint.empty() && where.endpoint.back() == '/') where.endpoint.pop_back();
    if (!where.endpoint.starts_with("http://") && !where.endpoint.starts_with("https://"))
        throw std::invalid_argument("the endpoint must be an http:// or https:// address");
    where.prefix = queryValue(query, "prefix");
    // Each character is put to ValidName as a name of its own, with '/' let through besides.
    if (!where.prefix.empty()) {
        for (char c : where.prefix)
            if (!(BlobStore::ValidName(std::string(1, c)) || c == '/'))
                throw std::invalid_argument("the prefix may hold letters, digits, '.', '_', '-' and '/'");
        // Object keys are the prefix and the blob name simply joined, so "img" must become "img/"
        // for blob x to land at img/x.
        if (where.prefix.back() != '/') where.prefix += '/';
    }
    return where;
}

S3Credentials LoadS3Credentials() {
    S3Credentials keys;
    const char* id = std::getenv("AWS_ACCESS_KEY_ID");
    const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
    // The environment counts only when both halves are set and not empty; otherwise neither is
    // used, so an id from here is never paired with a secret from the file.
    if (id && *id && secret && *secret) {
        keys.accessKey = id;
        keys.secretKey = secret;
        if (const char* token = std::getenv("AWS_SESSION_TOKEN")) keys.sessionToken = token;
        return keys;
    }
    // With neither variable set the path stays empty, the stream fails to open, the loop is
    // skipped and the check at the end throws.
    std::filesystem::path file;
    if (const char* f = std::getenv("AWS_SHARED_CREDENTIALS_FILE"); f && *f) {
        file = f;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        file = std::filesystem::path(home) / ".aws" / "credentials";
    }
    const char* profileEnv = std::getenv("AWS_PROFILE");
    const std::string profile = profileEnv && *profileEnv ? profileEnv : "default";
    std::ifstream in(file);
    std::string line, section;
    while (in && std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // Lines ahead of the first header belong to the empty section, which never matches because
        // the profile name is never empty.
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        if (section != profile) continue;
        // Only the first '=' splits the line, so a value that itself contains '=' stays whole.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // A key repeated within the profile takes its last value.
        if (key == "aws_access_key_id") keys.accessKey = value;
        if (key == "aws_secret_access_key") keys.secretKey = value;
        if (key == "aws_session_token") keys.sessionToken = value;
    }
    // The session token is left out of this check because long-lived keys have none.
    if (keys.accessKey.empty() || keys.secretKey.empty())
        throw StorageError(
            "no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or profile \"" + profile +
            "\" in the credentials file");
    return keys;
}

}  // namespace tivolen::server
