// The settings: the option table, the order of their sources, the checks, and the help text.
#include "server/config.h"

#include <charconv>
#include <map>
#include <sstream>

#include "core/net/ascii.h"
#include "server/http/framing.h"
#include "server/warehouse/cidr.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

namespace {

enum class Kind { Text, Number, Flag };

struct Option {
    const char* name;
    Kind kind;
    // "{}" stands for the default, written from a default Config by `shown`: the help cannot
    // name a default the program does not have.
    const char* help;
    std::function<void(Config&, const std::string&)> apply;
    std::function<std::string(const Config&)> shown = {};
};

std::uint64_t Number(const std::string& name, const std::string& v) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size())
        throw std::invalid_argument("--" + name + " needs a whole number, not \"" + v + "\"");
    return n;
}

bool Flag(const std::string& name, const std::string& v) {
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    throw std::invalid_argument("--" + name + " takes on or off, not \"" + v + "\"");
}

std::int64_t Lifetime(const std::string& name, const std::string& v) {
    const auto lifetime = ParseExpiry(v);
    if (!lifetime)
        throw std::invalid_argument(
            "--" + name + " takes a number with m, h or d (30m, 12h, 7d) or never, not \"" + v + "\"");
    return *lifetime;
}

std::string Shown(const std::string& v) {
    return v;
}
std::string Shown(std::uint64_t v) {
    return std::to_string(v);
}
std::string Shown(bool v) {
    return v ? "on" : "off";
}
// In the form --default-expiry takes: the largest unit that divides it.
std::string ShownLifetime(std::int64_t seconds) {
    if (seconds == kNeverExpires) return "never";
    if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 60) + "m";
}

#define TEXT(field) [](Config& c, const std::string& v) { c.field = v; }
#define NUM(field, name) [](Config& c, const std::string& v) { c.field = Number(name, v); }
#define SHOWN(field) [](const Config& c) { return Shown(c.field); }

const std::vector<Option>& Options() {
    static const std::vector<Option> options = {
        {"db", Kind::Text,
         "metadata in PostgreSQL, postgresql://USER:PASSWORD@HOST:PORT/DB (default: SQLite in the data "
         "folder)",
         TEXT(db)},
        {"blobs", Kind::Text,
         "images in an S3-compatible store, s3://BUCKET?endpoint=URL&region=R (default: files in the data "
         "folder); keys from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or ~/.aws/credentials",
         TEXT(blobs)},
        {"orphan-age", Kind::Number,
         "seconds before a stored object that no row names is removed (default {})",
         NUM(orphanAge, "orphan-age"), SHOWN(orphanAge)},
        {"sweep-interval", Kind::Number,
         "seconds between sweeps: expired images, cut deletions, and orphans of shared stores (default {})",
         NUM(sweepInterval, "sweep-interval"), SHOWN(sweepInterval)},
        {"listen", Kind::Text, "HOST:PORT to listen on (default {}; port 0 picks a free one)", TEXT(listen),
         SHOWN(listen)},
        {"data", Kind::Text, "data folder: images, database, spool (default {})", TEXT(data), SHOWN(data)},
        {"public-url", Kind::Text,
         "address the links point at, e.g. https://img.example.org (default: the request's Host)",
         TEXT(publicUrl)},
        {"config", Kind::Text, "config file of \"name = value\" lines with these option names",
         TEXT(configFile)},
        {"latest-version", Kind::Text, "newest Tivolen version; older clients get the notice",
         TEXT(latestVersion)},
        {"download-url", Kind::Text, "address the update notice opens", TEXT(downloadUrl)},
        {"releases", Kind::Text, "folder with the installer and zip offered on the homepage", TEXT(releases)},
        {"upload-allow", Kind::Text,
         "networks that may upload, CIDR,... (default loopback, 10/8, 172.16/12, 192.168/16, fc00::/7)",
         TEXT(uploadAllow)},
        {"admin-allow", Kind::Text,
         "networks that may ask /healthz and /metrics, CIDR,... (default loopback, 10/8, 172.16/12, "
         "192.168/16, fc00::/7)",
         TEXT(adminAllow)},
        {"trusted-proxies", Kind::Text, "proxies whose X-Forwarded-For is believed, CIDR,... (default none)",
         TEXT(trustedProxies)},
        {"rate-limit", Kind::Number, "uploads per address per minute (default {}; 0 turns it off)",
         NUM(rateLimit, "rate-limit"), SHOWN(rateLimit)},
        {"daily-quota-mb", Kind::Number, "MiB one address may upload per day (default {}; 0 turns it off)",
         NUM(dailyQuotaMb, "daily-quota-mb"), SHOWN(dailyQuotaMb)},
        {"max-upload-mb", Kind::Number, "largest upload in MiB (default {})",
         NUM(maxUploadMb, "max-upload-mb"), SHOWN(maxUploadMb)},
        {"max-pixels", Kind::Number, "most pixels in one image (default {})", NUM(maxPixels, "max-pixels"),
         SHOWN(maxPixels)},
        {"claim-minutes", Kind::Number, "how long the owner link of a new upload works (default {})",
         NUM(claimMinutes, "claim-minutes"), SHOWN(claimMinutes)},
        {"keep-days", Kind::Number, "delete images older than this many days (default {}: keep for ever)",
         NUM(keepDays, "keep-days"), SHOWN(keepDays)},
        {"older-than", Kind::Number, "purge: delete images older than this many days",
         [](Config& c, const std::string& v) {
             c.olderThanDays = Number("older-than", v);
             c.olderThanSet = true;
         }},
        {"expires", Kind::Number,
         "token add, sxcu, flameshot-script: days the new upload token works (default {}: for ever)",
         NUM(tokenDays, "expires"), SHOWN(tokenDays)},
        {"code-page", Kind::Text, "code page of reply messages and client file names (default {})",
         TEXT(codePage), SHOWN(codePage)},
        {"header-timeout", Kind::Number, "seconds a client has to send a request head (default {})",
         NUM(headerTimeout, "header-timeout"), SHOWN(headerTimeout)},
        {"body-timeout", Kind::Number, "seconds a client has to send a whole upload (default {})",
         NUM(bodyTimeout, "body-timeout"), SHOWN(bodyTimeout)},
        {"stall-timeout", Kind::Number, "seconds an upload body may stop moving (default {})",
         NUM(stallTimeout, "stall-timeout"), SHOWN(stallTimeout)},
        {"idle-timeout", Kind::Number, "seconds an idle kept-alive connection stays open (default {})",
         NUM(idleTimeout, "idle-timeout"), SHOWN(idleTimeout)},
        {"max-header-bytes", Kind::Number, "largest request head, trailer included (default {})",
         NUM(maxHeaderBytes, "max-header-bytes"), SHOWN(maxHeaderBytes)},
        {"max-connections-per-address", Kind::Number, "open connections one address may hold (default {})",
         NUM(maxConnectionsPerAddress, "max-connections-per-address"), SHOWN(maxConnectionsPerAddress)},
        {"max-connections-per-network", Kind::Number,
         "open connections one IPv4 /24 or IPv6 /64 may hold (default {})",
         NUM(maxConnectionsPerNetwork, "max-connections-per-network"), SHOWN(maxConnectionsPerNetwork)},
        {"max-connections", Kind::Number, "open connections in all (default {})",
         NUM(maxConnections, "max-connections"), SHOWN(maxConnections)},
        {"threads", Kind::Number,
         "threads that check and store uploads and make previews (default {}: they mostly wait for fsync); "
         "connections are served by one thread per core",
         NUM(threads, "threads"), SHOWN(threads)},
        {"shutdown-grace", Kind::Number, "seconds uploads in flight may take after SIGTERM (default {})",
         NUM(shutdownGrace, "shutdown-grace"), SHOWN(shutdownGrace)},
        {"port-file", Kind::Text, "write the bound port to this file once listening (for --listen HOST:0)",
         TEXT(portFile)},
        {"default-expiry", Kind::Text,
         "how long an upload is kept when it asks for nothing else: 30m, 12h, 7d or never (default {})",
         [](Config& c, const std::string& v) { c.defaultExpiry = Lifetime("default-expiry", v); },
         [](const Config& c) { return ShownLifetime(c.defaultExpiry); }},
        {"max-expiry", Kind::Text,
         "the longest an upload may ask to be kept: 30m, 12h, 7d or never (default {})",
         [](Config& c, const std::string& v) { c.maxExpiry = Lifetime("max-expiry", v); },
         [](const Config& c) { return ShownLifetime(c.maxExpiry); }},
        {"keep-metadata", Kind::Flag,
         "keep text, time and EXIF chunks (tEXt, zTXt, iTXt, tIME, eXIf) in stored images (default {})",
         [](Config& c, const std::string& v) { c.keepMetadata = Flag("keep-metadata", v); },
         SHOWN(keepMetadata)},
        {"view-allow", Kind::Text,
         "networks that may open the viewer, images and previews, CIDR,... (default: anyone with the link)",
         TEXT(viewAllow)},
        {"access-log", Kind::Flag, "one line per request on stdout (default {})",
         [](Config& c, const std::string& v) { c.accessLog = Flag("access-log", v); }, SHOWN(accessLog)},
    };
    return options;
}

#undef TEXT
#undef NUM
#undef SHOWN

const Option* Find(const std::string& name) {
    for (const Option& o : Options())
        if (name == o.name) return &o;
    return nullptr;
}

std::string EnvName(const std::string& option) {
    std::string s = "TIVOLEN_WAREHOUSE_";
    for (char c : option) s += c == '-' ? '_' : net::AsciiUpper(c);
    return s;
}

std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

const std::vector<const char*>& Commands() {
    static const std::vector<const char*> commands = {"serve", "list",  "delete",          "purge",
                                                      "stats", "check", "backup",          "migrate",
                                                      "token", "sxcu",  "flameshot-script"};
    return commands;
}

std::string HelpText() {
    std::ostringstream out;
    out << "tivolen-warehouse: the image warehouse Tivolen uploads to\n\n"
           "usage:\n"
           "  tivolen-warehouse serve --listen HOST:PORT --data DIR [--public-url URL] [--config FILE]\n"
           "                          [--latest-version V --download-url URL] [--releases DIR]\n"
           "                          [--upload-allow CIDR,...] [--rate-limit N] [options]\n"
           "  tivolen-warehouse list [--data DIR]          every stored image\n"
           "  tivolen-warehouse delete KEY [--data DIR]    delete one image (KEY or ID~CLAIM)\n"
           "  tivolen-warehouse purge --older-than DAYS [--data DIR]\n"
           "  tivolen-warehouse stats [--data DIR]\n"
           "  tivolen-warehouse check [--data DIR]          database integrity, rows and files agree\n"
           "  tivolen-warehouse backup DIR [--data DIR]     a consistent copy, also while serving\n"
           "  tivolen-warehouse migrate --data DIR --db URL --blobs URL   move an embedded warehouse\n"
           "                          into PostgreSQL and an S3 bucket, keeping every key\n"
           "  tivolen-warehouse token add NAME [--expires DAYS]   a new upload token, shown once\n"
           "  tivolen-warehouse token list | token revoke NAME\n"
           "  tivolen-warehouse sxcu NAME [--expires DAYS]   a custom-uploader file with a new token\n"
           "  tivolen-warehouse flameshot-script NAME [--expires DAYS]   an upload script with a new token\n"
           "  tivolen-warehouse --help\n"
           "  tivolen-warehouse --version\n\n"
           "Each option is taken from the command line, else from the config file (\"name = value\"),\n"
           "else from the environment variable shown, else its default.\n\noptions:\n";
    const Config defaults;
    for (const Option& o : Options()) {
        std::string help = o.help;
        if (const std::size_t at = help.find("{}"); at != std::string::npos && o.shown)
            help.replace(at, 2, o.shown(defaults));
        out << "  --" << o.name
            << (o.kind == Kind::Flag     ? " on|off"
                : o.kind == Kind::Number ? " N"
                                         : " VALUE")
            << "\n"
            << "      " << help << "  [" << EnvName(o.name) << "]\n";
    }
    return out.str();
}

ParsedConfig ParseConfig(const std::vector<std::string>& argv, const EnvLookup& env,
                         const FileReader& readFile) {
    ParsedConfig result;
    try {
        Config c;
        std::map<std::string, std::string> flags;
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& a = argv[i];
            if (a == "--help" || a == "-h" || a == "help") {
                c.command = "help";
                result.config = c;
                return result;
            }
            if (a == "--version") {
                c.command = "version";
                result.config = c;
                return result;
            }
            if (a.rfind("--", 0) == 0) {
                std::string name = a.substr(2), value;
                const std::size_t eq = name.find('=');
                const Option* o = Find(eq == std::string::npos ? name : name.substr(0, eq));
                if (!o) throw std::invalid_argument("unknown option " + a + " (see --help)");
                if (eq != std::string::npos) {
                    value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                } else if (o->kind == Kind::Flag &&
                           (i + 1 >= argv.size() || argv[i + 1].rfind("--", 0) == 0)) {
                    value = "on";
                } else {
                    if (i + 1 >= argv.size()) throw std::invalid_argument(a + " needs a value");
                    value = argv[++i];
                }
                flags[name] = value;
            } else if (c.command.empty()) {
                c.command = a;
            } else {
                c.args.push_back(a);
            }
        }
        if (c.command.empty()) c.command = "serve";
        bool known = false;
        for (const char* k : Commands()) known = known || c.command == k;
        if (!known) throw std::invalid_argument("unknown command " + c.command + " (see --help)");

        std::map<std::string, std::string> values;
        for (const Option& o : Options())
            if (auto v = env(EnvName(o.name))) values[o.name] = *v;
        std::string configFile = flags.count("config")    ? flags["config"]
                                 : values.count("config") ? values["config"]
                                                          : "";
        if (!configFile.empty()) {
            const auto text = readFile(configFile);
            if (!text) throw std::invalid_argument("cannot read the config file " + configFile);
            std::istringstream lines(*text);
            std::string line;
            int number = 0;
            while (std::getline(lines, line)) {
                ++number;
                const std::size_t hash = line.find('#');
                if (hash != std::string::npos) line.erase(hash);
                line = Trim(line);
                if (line.empty()) continue;
                const std::size_t eq = line.find('=');
                const std::string name = Trim(line.substr(0, eq));
                if (eq == std::string::npos || !Find(name) || name == "config")
                    throw std::invalid_argument(configFile + ":" + std::to_string(number) +
                                                ": not an option line: " + line);
                values[name] = Trim(line.substr(eq + 1));
            }
        }
        for (const auto& [name, value] : flags) values[name] = value;
        for (const auto& [name, value] : values) Find(name)->apply(c, value);
        c.configFile = configFile;

        // Each list's error names its option: three of them take ranges.
        auto ranges = [](const char* name, const std::string& list) {
            try {
                CidrList::Parse(list);
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(std::string("--") + name + ": " + e.what());
            }
        };
        if (c.uploadAllow.empty()) c.uploadAllow = kDefaultUploadAllow;
        ranges("upload-allow", c.uploadAllow);
        if (c.adminAllow.empty()) c.adminAllow = kDefaultUploadAllow;
        ranges("admin-allow", c.adminAllow);
        ranges("trusted-proxies", c.trustedProxies);
        ranges("view-allow", c.viewAllow);
        if (c.maxExpiry != kNeverExpires &&
            (c.defaultExpiry == kNeverExpires || c.defaultExpiry > c.maxExpiry))
            throw std::invalid_argument("--default-expiry must be within --max-expiry");
        if (c.threads == 0 || c.threads > 256) throw std::invalid_argument("--threads must be 1 to 256");
        if (c.maxUploadMb == 0 || c.maxUploadMb > 4096)
            throw std::invalid_argument("--max-upload-mb must be 1 to 4096");
        if (c.maxHeaderBytes < 1024 || c.maxHeaderBytes > kMaxHeadLimit)
            throw std::invalid_argument("--max-header-bytes must be 1024 to " +
                                        std::to_string(kMaxHeadLimit));
        if (c.latestVersion.empty() != c.downloadUrl.empty())
            throw std::invalid_argument("--latest-version and --download-url go together");
        if (!c.latestVersion.empty()) {
            bool ok = false;
            CompareVersions(c.latestVersion, "0", ok);
            if (!ok) throw std::invalid_argument("--latest-version must be dotted numbers, like 2.16");
        }
        if (c.command == "migrate" && (c.db.empty() || c.blobs.empty()))
            throw std::invalid_argument("migrate needs --data DIR, --db URL and --blobs URL");
        if (c.sweepInterval == 0) throw std::invalid_argument("--sweep-interval must be at least 1");
        if (c.command == "delete" && c.args.size() != 1) throw std::invalid_argument("delete takes one KEY");
        if (c.command == "purge" && !c.olderThanSet)
            throw std::invalid_argument("purge needs --older-than DAYS");
        if (c.command == "backup" && c.args.size() != 1) throw std::invalid_argument("backup takes one DIR");
        if (c.command == "token") {
            const std::string sub = c.args.empty() ? std::string() : c.args.front();
            const std::size_t want = sub == "list" ? 1 : sub == "add" || sub == "revoke" ? 2 : 0;
            if (want == 0 || c.args.size() != want)
                throw std::invalid_argument("token takes add NAME, list or revoke NAME");
        }
        if ((c.command == "sxcu" || c.command == "flameshot-script") && c.args.size() != 1)
            throw std::invalid_argument(c.command + " takes one NAME");
        const bool takesArgs = c.command == "delete" || c.command == "backup" || c.command == "token" ||
                               c.command == "sxcu" || c.command == "flameshot-script";
        if (!takesArgs && !c.args.empty())
            throw std::invalid_argument("unexpected argument " + c.args.front());
        result.config = c;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace tivolen::server
