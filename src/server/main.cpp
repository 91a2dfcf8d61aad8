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
#include "server/commands/data_folder.h"
#include "server/commands/store_commands.h"
#include "server/common/owners.h"
#include "server/config.h"
#include "server/http/server.h"
#include "server/storage/files/file_blobs.h"
#include "server/storage/migrate.h"
#include "server/storage/select.h"
#include "server/storage/sqlite/sqlite_store.h"
#include "server/warehouse/text.h"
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
        if (config.command == "serve") return Serve(opened);
        if (const StoreCommand command = FindStoreCommand(config.command)) return command(opened);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tivolen-warehouse: %s\n", e.what());
        return 1;
    }
    return 2;
}
