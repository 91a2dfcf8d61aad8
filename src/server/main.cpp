// tivolen-warehouse's command line: serve, list, delete, purge, stats, check, backup, migrate,
// token, sxcu and flameshot-script.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app/app_info.h"
#include "core/failure.h"
#include "server/commands/backup.h"
#include "server/commands/check.h"
#include "server/commands/data_folder.h"
#include "server/common/owners.h"
#include "server/config.h"
#include "server/http/server.h"
#include "server/storage/files/file_blobs.h"
#include "server/storage/migrate.h"
#include "server/storage/select.h"
#include "server/storage/sqlite/sqlite_store.h"
#include "server/warehouse/api.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"
#include "server/warehouse/tokens.h"
#include "server/warehouse/warehouse.h"

using namespace tivolen::server;

namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests of the expiry move the server's clock: TIVOLEN_WAREHOUSE_TEST_NOW_FILE names a file
// holding the Unix time the server is to take as now (read at every look, so a test can write
// a later time while the server runs). Unset, the system clock.
std::function<std::int64_t()> TestClock() {
    const char* file = std::getenv("TIVOLEN_WAREHOUSE_TEST_NOW_FILE");
    if (!file || !*file) return {};
    return [path = std::string(file)]() -> std::int64_t {
        std::ifstream in(path);
        long long now = 0;
        if (in >> now) return now;
        return static_cast<std::int64_t>(std::time(nullptr));
    };
}

// The crash tests stop the process between an upload's durable files and its row:
// TIVOLEN_WAREHOUSE_TEST_CRASH=before-row. Unset, nothing is injected.
std::function<void()> TestCrash() {
    const char* point = std::getenv("TIVOLEN_WAREHOUSE_TEST_CRASH");
    if (!point || std::string_view(point) != "before-row") return {};
    return [] { ::raise(SIGKILL); };
}

// One server per data folder: a second would sweep the first one's uploads in progress. The
// lock is held as long as `held` lives; a folder whose lock file cannot be made is not locked
// (the commands that only read go on).
struct DataFolderLock {
    enum class State { Held, CannotOpen, Busy };
    State state = State::CannotOpen;
    UniqueFd held;
};

DataFolderLock LockDataFolder(const std::filesystem::path& data) {
    const std::filesystem::path lock = data / "lock";
    DataFolderLock result;
    result.held.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
    if (!result.held) return result;
    if (::flock(result.held.get(), LOCK_EX | LOCK_NB) != 0) {
        result.held.reset();
        result.state = DataFolderLock::State::Busy;
        return result;
    }
    result.state = DataFolderLock::State::Held;
    return result;
}

void WritePortFile(const std::string& path, std::uint16_t port) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

std::string IdOf(const std::string& key) {
    return key.substr(0, key.find(kClaimSeparator));
}

// Copies the embedded warehouse in `data` into the shared stores the settings name.
// `lock`: LockDataFolder's answer for `data`.
int Migrate(const Config& config, const std::filesystem::path& data, const DataFolderLock& lock) {
    if (!std::filesystem::exists(data / "warehouse.db")) {
        std::fprintf(stderr, "tivolen-warehouse: no embedded warehouse in %s\n", config.data.c_str());
        return 1;
    }
    if (lock.state == DataFolderLock::State::Busy) {
        std::fprintf(stderr, "tivolen-warehouse: a server is using %s; stop it first\n", config.data.c_str());
        return 1;
    }
    SqliteMetadataStore fromMeta(data / "warehouse.db");
    FileBlobStore fromBlobs(data);
    const Stores to = OpenStores(config.db, config.blobs, data / "migrate");
    std::size_t done = 0;
    try {
        const MigrationReport r =
            MigrateWarehouse(fromMeta, fromBlobs, *to.meta, *to.blobs, [&](const ImageRecord&, bool) {
                if (++done % 100 == 0) std::printf("%zu images done\n", done), std::fflush(stdout);
            });
        std::printf("migrated: %zu copied, %zu already there, %llu bytes copied and verified (SHA-256)\n",
                    r.copied, r.skipped, static_cast<unsigned long long>(r.bytes));
    } catch (const StorageError& e) {
        std::fprintf(stderr,
                     "tivolen-warehouse: migrate stopped after %zu images: %s\n"
                     "run the same command again to continue\n",
                     done, e.what());
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(data / "migrate" / "spool", ec);
    return 0;
}

// Sweeps shared stores every `interval` seconds until stopped: deletes cut short, old orphans.
class Sweeper {
public:
    Sweeper(Warehouse& warehouse, std::uint64_t interval, std::int64_t orphanAge)
        : thread_([this, &warehouse, interval, orphanAge] {
              std::unique_lock lock(mutex_);
              while (!wake_.wait_for(lock, std::chrono::seconds(interval), [this] { return stopping_; })) {
                  lock.unlock();
                  try {
                      const RecoveryReport r = warehouse.sweep(orphanAge);
                      if (r.deletionsFinished + r.orphanBlobsRemoved + r.expiredRemoved > 0)
                          std::printf(
                              "sweep: %zu expired images removed, %zu deletions finished, %zu orphaned "
                              "objects removed\n",
                              r.expiredRemoved, r.deletionsFinished, r.orphanBlobsRemoved);
                  } catch (const std::exception& e) {
                      std::printf("sweep failed: %s\n", e.what());
                  }
                  std::fflush(stdout);
                  lock.lock();
              }
          }) {}
    ~Sweeper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// token add / list / revoke. They work on the store alone, so they may run while the server
// serves: a new token is good for its next request, a revoked one is refused from then on.
int TokenCommand(const Config& config, MetadataStore& meta, std::int64_t now) {
    const std::string& sub = config.args.front();
    if (sub == "add") {
        std::string error;
        const auto token = AddUploadToken(meta, config.args[1], config.tokenDays, now, error);
        if (!token) {
            std::fprintf(stderr, "tivolen-warehouse: %s\n", error.c_str());
            return 1;
        }
        // The one time it is shown: only its hash is kept.
        std::printf("%s\n", token->c_str());
        std::fprintf(stderr, "upload token %s made; it is shown only this once\n", config.args[1].c_str());
        return 0;
    }
    if (sub == "revoke") {
        if (!meta.revokeToken(config.args[1])) {
            std::fprintf(stderr, "tivolen-warehouse: no token named %s\n", config.args[1].c_str());
            return 1;
        }
        std::printf("revoked %s\n", config.args[1].c_str());
        return 0;
    }
    auto when = [](std::int64_t t) { return t == 0 ? std::string("-") : UtcText(t); };
    std::printf("name\tcreated\tlast used\tuploads\tbytes\texpires\n");
    for (const UploadToken& t : meta.listTokens()) {
        std::string expires = t.expiresAt == 0 ? "never" : UtcText(t.expiresAt);
        if (t.expiresAt != 0 && t.expiresAt <= now) expires += " (expired)";
        std::printf("%s\t%s\t%s\t%llu\t%llu\t%s\n", t.name.c_str(), UtcText(t.createdAt).c_str(),
                    when(t.lastUsed).c_str(), static_cast<unsigned long long>(t.uploads),
                    static_cast<unsigned long long>(t.bytes), expires.c_str());
    }
    return 0;
}

// sxcu NAME and flameshot-script NAME: a new token NAME inside a file for another capture tool,
// printed on standard output. A new token, not an existing one: only its hash is stored, and a
// token given on the command line would stay in the shell's history and the process list.
int UploaderFileCommand(const Config& config, MetadataStore& meta, std::int64_t now) {
    std::string base = config.publicUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %s needs --public-url URL, the address the uploader reaches\n",
                     config.command.c_str());
        return 2;
    }
    const std::string& name = config.args.front();
    std::string error;
    const auto token = AddUploadToken(meta, name, config.tokenDays, now, error);
    if (!token) {
        std::fprintf(stderr, "tivolen-warehouse: %s\n", error.c_str());
        return 1;
    }
    const std::string text =
        config.command == "sxcu" ? SxcuFile(name, *token, base) : FlameshotScript(name, *token, base);
    std::fputs(text.c_str(), stdout);
    std::fprintf(stderr, "upload token %s made for this file; the file is the only copy of it\n",
                 name.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// What every command on the stores works with, opened once by main.
struct Opened {
    const Config& config;
    const Stores& stores;
    Warehouse& warehouse;
    MetadataStore& meta() const { return *stores.meta; }
    // Over shared stores another instance may be between its object and its row: only
    // orphans older than --orphan-age are garbage, and the sweep runs on while serving.
    std::int64_t orphanAge() const {
        return stores.shared() ? static_cast<std::int64_t>(config.orphanAge) : 0;
    }
};

int Serve(const Opened& o) {
    Warehouse& warehouse = o.warehouse;
    const RecoveryReport r = warehouse.recover(o.orphanAge());
    if (r.spoolFilesRemoved + r.deletionsFinished + r.orphanBlobsRemoved > 0)
        std::printf(
            "recovered: %zu unfinished uploads removed, %zu deletions finished, %zu orphaned files "
            "removed\n",
            r.spoolFilesRemoved, r.deletionsFinished, r.orphanBlobsRemoved);
    if (o.config.keepDays > 0)
        warehouse.purgeOlderThan(warehouse.now() - static_cast<std::int64_t>(o.config.keepDays) * 86400);
    Server server(warehouse);
    const std::uint16_t port = server.bind();
    if (!o.config.portFile.empty()) WritePortFile(o.config.portFile, port);
    std::printf("tivolen-warehouse listening on %s (port %u), data in %s, metadata: %s, images: %s\n",
                o.config.listen.c_str(), port, std::filesystem::absolute(o.config.data).c_str(),
                o.stores.metaKind.c_str(), o.stores.blobsKind.c_str());
    std::fflush(stdout);
    std::optional<Sweeper> sweeper;
    if (o.stores.shared()) sweeper.emplace(warehouse, o.config.sweepInterval, o.orphanAge());
    server.run();
    std::printf("tivolen-warehouse stopped\n");
    return 0;
}

int List(const Opened& o) {
    ForEachImage(o.meta(), false, 500, [](const ImageRecord& r) {
        std::printf("%s\t%s\t%ux%u\t%llu\t%s\t%s\t%s\n", r.id.c_str(), UtcText(r.uploadedAt).c_str(), r.width,
                    r.height, static_cast<unsigned long long>(r.size), r.uploader.c_str(),
                    r.expiresAt ? ("expires " + UtcText(r.expiresAt)).c_str() : "never expires",
                    r.originalName.c_str());
    });
    return 0;
}

int Delete(const Opened& o) {
    const std::string id = IdOf(o.config.args.front());
    if (!IsToken(id) || !o.warehouse.deleteImage(id)) {
        std::fprintf(stderr, "tivolen-warehouse: no image %s\n", id.c_str());
        return 1;
    }
    std::printf("deleted %s\n", id.c_str());
    // A file that would not go has its line above; its row stays marked deleted.
    if (o.meta().findImage(id)) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %s is no longer served, but its files are still there; "
                     "the next start or sweep removes them\n",
                     id.c_str());
        return 1;
    }
    return 0;
}

int Purge(const Opened& o) {
    const std::uint64_t days = o.config.olderThanDays;
    // "--older-than 0" means everything, this second's uploads included.
    const std::int64_t cutoff =
        o.warehouse.now() - static_cast<std::int64_t>(days) * 86400 + (days == 0 ? 1 : 0);
    const std::size_t n = o.warehouse.purgeOlderThan(cutoff);
    std::printf("purged %zu images older than %llu days\n", n, static_cast<unsigned long long>(days));
    if (const std::uint64_t left = o.meta().stats().deleted; left > 0) {
        std::fprintf(stderr,
                     "tivolen-warehouse: %llu images are no longer served, but their files are still "
                     "there; the next start or sweep removes them\n",
                     static_cast<unsigned long long>(left));
        return 1;
    }
    return 0;
}

int Check(const Opened& o) {
    const CheckReport r = CheckWarehouse(o.meta(), *o.stores.blobs);
    for (const std::string& line : r.problems) std::printf("%s\n", line.c_str());
    std::printf("checked %llu images and %llu files: %s\n", static_cast<unsigned long long>(r.images),
                static_cast<unsigned long long>(r.blobs),
                r.ok() ? "all well" : (std::to_string(r.problems.size()) + " problems").c_str());
    return r.ok() ? 0 : 1;
}

int Backup(const Opened& o) {
    auto* sqlite = dynamic_cast<SqliteMetadataStore*>(o.stores.meta.get());
    auto* files = dynamic_cast<FileBlobStore*>(o.stores.blobs.get());
    if (!sqlite || !files) {
        std::fprintf(stderr,
                     "tivolen-warehouse: backup copies an embedded warehouse; back up PostgreSQL with "
                     "pg_dump and the bucket with its own tools (docs/warehouse.md)\n");
        return 1;
    }
    const std::string& to = o.config.args.front();
    const BackupReport r = BackupWarehouse(*sqlite, *files, to);
    std::printf("backed up %llu images (%llu bytes) to %s", static_cast<unsigned long long>(r.images),
                static_cast<unsigned long long>(r.bytes), to.c_str());
    if (r.dropped > 0)
        std::printf("; %llu rows deleted meanwhile left out", static_cast<unsigned long long>(r.dropped));
    std::printf("\n");
    return 0;
}

int Stats(const Opened& o) {
    const StoreStats st = o.meta().stats();
    std::printf("images %llu\nbytes %llu\npending_deletions %llu\noldest %s\nnewest %s\n",
                static_cast<unsigned long long>(st.images), static_cast<unsigned long long>(st.bytes),
                static_cast<unsigned long long>(st.deleted), st.oldest ? UtcText(st.oldest).c_str() : "-",
                st.newest ? UtcText(st.newest).c_str() : "-");
    return 0;
}

// The commands that work on opened stores (migrate opens its own pair, help and version none).
const std::pair<const char*, int (*)(const Opened&)> kStoreCommands[] = {
    {"serve", Serve},
    {"token", [](const Opened& o) { return TokenCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"sxcu", [](const Opened& o) { return UploaderFileCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"flameshot-script",
     [](const Opened& o) { return UploaderFileCommand(o.config, o.meta(), o.warehouse.now()); }},
    {"list", List},
    {"delete", Delete},
    {"purge", Purge},
    {"check", Check},
    {"backup", Backup},
    {"stats", Stats},
};

// A failure the server deliberately drops still leaves its line in the server's own output.
void WriteDroppedFailure(const char* line) noexcept {
    std::fprintf(stderr, "tivolen-warehouse: %s\n", line);
}

}  // namespace

int main(int argc, char** argv) {
    tivolen::SetFailureSink(&WriteDroppedFailure);
    std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedConfig parsed = ParseConfig(
        args,
        [](const std::string& name) -> std::optional<std::string> {
            const char* v = std::getenv(name.c_str());
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        ReadWholeFile);
    if (!parsed.config) {
        std::fprintf(stderr, "tivolen-warehouse: %s\n", parsed.error.c_str());
        return 2;
    }
    const Config& config = *parsed.config;
    if (config.command == "help") {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (config.command == "version") {
        std::printf("tivolen-warehouse %s\n", tivolen::app::kVersionText);
        return 0;
    }
    if (!KnownCodePage(config.codePage)) {
        std::fprintf(stderr, "tivolen-warehouse: unknown code page %s\n", config.codePage.c_str());
        return 2;
    }
    try {
        if (NeedsExistingWarehouse(config.command)) {
            if (const std::string missing = MissingWarehouse(config); !missing.empty()) {
                std::fprintf(stderr, "tivolen-warehouse: %s\n", missing.c_str());
                return 1;
            }
        }
        const std::filesystem::path data(config.data);
        std::filesystem::create_directories(data);
        const DataFolderLock lock = LockDataFolder(data);
        if (lock.state == DataFolderLock::State::Busy && config.command == "serve") {
            std::fprintf(stderr, "tivolen-warehouse: another server is using %s\n", config.data.c_str());
            return 1;
        }
        if (config.command == "migrate") return Migrate(config, data, lock);
        const Stores stores = OpenStores(config.db, config.blobs, data);
        Warehouse warehouse(config, stores.meta, stores.blobs, TestClock(), TestCrash());
        const Opened opened{config, stores, warehouse};
        for (const auto& [name, command] : kStoreCommands)
            if (config.command == name) return command(opened);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tivolen-warehouse: %s\n", e.what());
        return 1;
    }
    return 2;
}
