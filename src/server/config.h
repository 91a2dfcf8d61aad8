#pragma once
// The program's settings. Each comes from, in this order of precedence, a command-line flag
// ("--rate-limit 30" or "--rate-limit=30"), the config file named by --config (lines
// "rate-limit = 30", '#' starts a comment), or an environment variable
// (TIVOLEN_WAREHOUSE_RATE_LIMIT=30); otherwise its default.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tivolen::server {

struct Config {
    std::string command;            // one of Commands(), or help, version
    std::vector<std::string> args;  // the command's own arguments (the key of delete, backup's folder)

    std::string listen = "127.0.0.1:8080";
    std::string data = "./warehouse-data";
    std::string publicUrl;  // base of the links the server writes; empty: from Host
    std::string configFile;
    std::string latestVersion;
    std::string downloadUrl;
    std::string releases;
    std::string uploadAllow;  // filled with the default ranges when not set
    std::string trustedProxies;
    std::string adminAllow;             // who may ask /healthz and /metrics; filled with the default ranges
    std::uint64_t rateLimit = 60;       // uploads per address per minute; 0: no limit
    std::uint64_t dailyQuotaMb = 2048;  // bytes per address per day, in MiB; 0: no quota
    std::uint64_t maxUploadMb = 64;
    std::uint64_t maxPixels = 300'000'000;
    std::uint64_t claimMinutes = 15;
    std::uint64_t keepDays = 0;  // 0: keep for ever
    std::uint64_t olderThanDays = 0;
    bool olderThanSet = false;
    std::uint64_t tokenDays = 0;  // --expires of a new upload token; 0: for ever
    std::string codePage = "CP949";
    std::uint64_t headerTimeout = 10;  // seconds to send a request's head
    std::uint64_t bodyTimeout = 120;   // seconds to send a whole body
    std::uint64_t stallTimeout = 10;   // seconds a body may stop moving
    std::uint64_t idleTimeout = 30;    // seconds a kept-alive connection may wait
    std::uint64_t maxHeaderBytes = 8192;
    std::uint64_t maxConnectionsPerAddress = 32;
    std::uint64_t maxConnectionsPerNetwork = 256;  // per IPv4 /24 and IPv6 /64
    std::uint64_t maxConnections = 1024;
    std::uint64_t threads = 8;
    std::uint64_t shutdownGrace = 10;  // seconds uploads in flight get after SIGTERM
    std::string portFile;
    bool accessLog = true;
    // Shared stores (several instances): empty means the embedded ones in the data folder.
    std::string db;                     // postgresql://...
    std::string blobs;                  // s3://BUCKET?endpoint=URL&region=R
    std::uint64_t orphanAge = 3600;     // seconds before an object without a row is garbage
    std::uint64_t sweepInterval = 600;  // seconds between sweeps (expired images, cut deletions)
    // Lifetimes in seconds (server/expiry.h); 0: never.
    std::int64_t defaultExpiry = 0;
    std::int64_t maxExpiry = 0;
    bool keepMetadata = false;  // keep text, time and EXIF chunks in stored images
    std::string viewAllow;      // networks that may view; empty: anyone
};

struct ParsedConfig {
    std::optional<Config> config;
    std::string error;  // set when config is empty
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

ParsedConfig ParseConfig(const std::vector<std::string>& argv, const EnvLookup& env,
                         const FileReader& readFile);

// The commands the program takes (the first word that is not an option; serve when none).
const std::vector<const char*>& Commands();
// The text --help prints: a usage line for each command, then every option with its default.
std::string HelpText();

}  // namespace tivolen::server
