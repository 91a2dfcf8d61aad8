// The JSON API's replies and the custom-uploader file and script.
#include "server/warehouse/api.h"

#include <charconv>
#include <cstdio>

#include "server/warehouse/text.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

namespace {

std::string IsoTime(std::int64_t unixSeconds) {
    return UtcFormat(unixSeconds, "%Y-%m-%dT%H:%M:%SZ");
}

// 0: never.
std::string ExpiresJson(std::int64_t expiresAt) {
    return expiresAt != 0 ? JsonString(IsoTime(expiresAt)) : "null";
}

std::string CommonFields(std::string_view id, const std::string& base) {
    return "\"url\": " + JsonString(base + "/?pk=" + std::string(id)) +
           ", \"raw_url\": " + JsonString(base + "/i/" + std::string(id) + ".png") +
           ", \"thumbnail_url\": " + JsonString(base + "/t/" + std::string(id) + ".png");
}

std::string SizeFields(std::uint32_t width, std::uint32_t height, std::uint64_t bytes) {
    return ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
           ", \"bytes\": " + std::to_string(bytes);
}

// For a string inside single quotes in sh.
std::string ShellQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || c == '<' || c == '>' || c == '&' || u == 0x7f) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", u);
                    out += esc;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

int ApiStatus(UploadOutcome outcome) {
    switch (outcome) {
        case UploadOutcome::Ok:
            return 201;
        case UploadOutcome::NoFile:
        case UploadOutcome::Malformed:
        case UploadOutcome::Aborted:
            return 400;
        case UploadOutcome::Unauthorized:
            return 401;
        case UploadOutcome::NotAllowed:
            return 403;
        case UploadOutcome::TooLarge:
        case UploadOutcome::TooManyPixels:
            return 413;
        case UploadOutcome::NotPng:
            return 415;
        case UploadOutcome::RateLimited:
        case UploadOutcome::OverQuota:
            return 429;
        case UploadOutcome::Storage:
        case UploadOutcome::ShuttingDown:
        case UploadOutcome::Count:
            break;
    }
    return 503;
}

std::string ApiError(std::string_view utf8Message) {
    return "{\"error\": " + JsonString(utf8Message) + "}\n";
}

std::string ApiUploadReply(const UploadResult& result, const std::string& base) {
    return "{" + CommonFields(result.id, base) +
           ", \"deletion_url\": " + JsonString(base + Warehouse::DeletePath(result.id, result.deleteSecret)) +
           ", \"expires_at\": " + ExpiresJson(result.expiresAt) +
           SizeFields(result.width, result.height, result.bytes) + "}\n";
}

std::string ApiImageReply(const ImageRecord& image, std::int64_t expiresAt, const std::string& base) {
    return "{" + CommonFields(image.id, base) + ", \"expires_at\": " + ExpiresJson(expiresAt) +
           SizeFields(image.width, image.height, image.size) + "}\n";
}

// Version names the first ShareX that reads the {json:...} placeholders, so that every one
// since takes the file without a warning.
std::string SxcuFile(std::string_view name, std::string_view token, const std::string& base) {
    std::string host = base;
    if (const std::size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    return "{\n"
           "  \"Version\": \"13.7.0\",\n"
           "  \"Name\": " +
           JsonString("Tivolen warehouse " + host + " (" + std::string(name) + ")") +
           ",\n"
           "  \"DestinationType\": \"ImageUploader\",\n"
           "  \"RequestMethod\": \"POST\",\n"
           "  \"RequestURL\": " +
           JsonString(base + "/api/v1/upload") +
           ",\n"
           "  \"Headers\": {\n"
           "    \"Authorization\": " +
           JsonString("Bearer " + std::string(token)) +
           "\n"
           "  },\n"
           "  \"Body\": \"MultipartFormData\",\n"
           "  \"FileFormName\": \"file\",\n"
           "  \"URL\": \"{json:url}\",\n"
           "  \"ThumbnailURL\": \"{json:thumbnail_url}\",\n"
           "  \"DeletionURL\": \"{json:deletion_url}\",\n"
           "  \"ErrorMessage\": \"{json:error}\"\n"
           "}\n";
}

std::string FlameshotScript(std::string_view name, std::string_view token, const std::string& base) {
    return R"sh(#!/bin/sh
# Uploads a screenshot to the Tivolen warehouse and prints its link (also put on the clipboard
# when xclip or wl-copy is there).
#   flameshot gui --raw | THIS_SCRIPT     the capture, from standard input
#   THIS_SCRIPT FILE.png                  a file
#   THIS_SCRIPT                           the image on the clipboard (xclip or wl-paste)
# Token: )sh" +
           std::string(name) +
           R"sh( (the warehouse keeps only its hash; keep this file private).
set -eu
url=)sh" + ShellQuoted(base + "/api/v1/upload") +
           R"sh(
token=)sh" +
           ShellQuoted(token) +
           R"sh(
tmp=$(mktemp "${TMPDIR:-/tmp}/tivolen-XXXXXX.png")
trap 'rm -f "$tmp"' EXIT
if [ $# -ge 1 ]; then
  cp -- "$1" "$tmp"
elif [ ! -t 0 ]; then
  cat >"$tmp"
elif command -v wl-paste >/dev/null 2>&1 && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  wl-paste --type image/png >"$tmp"
elif command -v xclip >/dev/null 2>&1; then
  xclip -selection clipboard -target image/png -out >"$tmp"
else
  echo "no image: give a file, pipe one in, or install xclip or wl-clipboard" >&2
  exit 2
fi
# The token goes in a header read from standard input, so it never shows in the process list.
reply=$(printf 'Authorization: Bearer %s\n' "$token" |
  curl -sS -H @- -F "file=@$tmp;type=image/png" -w '\n%{http_code}' "$url")
status=${reply##*
}
body=${reply%
*}
field() { printf '%s' "$body" | sed -n "s/.*\"$1\": *\"\\([^\"]*\\)\".*/\\1/p"; }
if [ "$status" != 201 ]; then
  echo "upload failed ($status): $(field error)" >&2
  exit 1
fi
link=$(field url)
if command -v wl-copy >/dev/null 2>&1 && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  printf '%s' "$link" | wl-copy
elif command -v xclip >/dev/null 2>&1 && [ -n "${DISPLAY:-}" ]; then
  printf '%s' "$link" | xclip -selection clipboard
fi
printf '%s\n' "$link"
)sh";
}

}  // namespace tivolen::server
