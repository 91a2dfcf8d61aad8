/*
 * Runs the server program as child processes on loopback ports and puts haproxy in front of them
 * through the stage script. An Instance spawns its child, learns the port from a file the child
 * writes, and from then on is reached over HTTP, by signal, or through its log and data folder.
 * Its process id doubles as the liveness flag and is cleared when the child is reaped. A Proxy
 * takes the instances' addresses while it is being built, so they must have their ports by then.
 */
#pragma once
// Warehouse instances as real processes over the shared stores, and haproxy in front of them.
// Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "server/scale/scale_env.h"
#include "server/scale/warehouse_client.h"

// Passed to posix_spawn, so a variable set just before an Instance is built reaches that child.
extern char** environ;

namespace tivolen::testing {

using namespace std::chrono_literals;

// One tivolen-warehouse process with a data folder of its own, over the stage's shared stores.
class Instance {
public:
    // Empty `db` / `blobs`: the embedded stores. A given `data` folder is kept afterwards.
    Instance(const std::string& db, const std::string& blobs, std::vector<std::string> extra = {},
             const std::filesystem::path& data = {}) {
        keepData_ = !data.empty();
        data_ = keepData_ ? data
                          : std::filesystem::temp_directory_path() / ("tivolen-instance-" + RandomLetters(8));
        std::filesystem::create_directories(data_);
        // A kept folder can hold the port file of an earlier run, and the wait below would take
        // that old port for the new one.
        std::filesystem::remove(data_ / "port");
        const std::string bin = Env("TIVOLEN_WAREHOUSE_BIN");
        // Port 0 lets the kernel pick a free port, so instances can run side by side; the port
        // file tells which one it was.
        std::vector<std::string> args = {bin,
                                         "serve",
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--port-file",
                                         (data_ / "port").string(),
                                         "--data",
                                         data_.string(),
                                         "--rate-limit",
                                         "0",
                                         "--daily-quota-mb",
                                         "0"};
        if (!db.empty()) args.insert(args.end(), {"--db", db});
        if (!blobs.empty()) args.insert(args.end(), {"--blobs", blobs});
        args.insert(args.end(), extra.begin(), extra.end());
        // posix_spawn wants a null-terminated array of mutable pointers. They point into the
        // strings of args, so args must not change from here on.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Append mode keeps the output of earlier runs in a kept folder. Standard error is then
        // joined to the same file, so log() returns both streams.
        posix_spawn_file_actions_addopen(&actions, 1, (data_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number. After a failure port() stays 0, which is what the
        // tests check.
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // An empty or absent port file just means another poll. A child that exits early ends the
        // wait at once with the port still 0.
        WaitFor(
            [&] {
                std::ifstream in(data_ / "port");
                int p = 0;
                if (in >> p) port_ = static_cast<std::uint16_t>(p);
                return port_ != 0 || !running();
            },
            30s);
    }
    ~Instance() {
        stop(SIGTERM);
        // The folder goes after the process has been stopped, since the child writes into it.
        std::error_code ec;
        if (!keepData_) std::filesystem::remove_all(data_, ec);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& data() const { return data_; }
    std::string log() const {
        std::ifstream in(data_ / "log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reaps the child as a side effect: once waitpid reports it, pid_ becomes -1, so a later
    // stop() cannot signal a process that has been given the same number.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Sends the signal and waits (bounded) until the process is gone.
    void stop(int sig) {
        // Needed because kill() with -1 would signal every process this user may signal, and with
        // 0 the whole process group.
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        if (!WaitFor([&] { return !running(); }, 15s)) {
            ::kill(pid_, SIGKILL);
            WaitFor([&] { return !running(); }, 5s);
        }
    }
    // True once /healthz answers `status`.
    bool healthBecomes(int status, std::chrono::milliseconds limit = 20s) {
        return WaitFor([&] { return Get(port_, "/healthz").status == status; }, limit);
    }
    // True while an upload's body is being received (its spool file exists).
    bool receivingUpload() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(data_, ec))
            if (e.path().extension() == ".part") return true;
        return false;
    }

private:
    std::filesystem::path data_;
    bool keepData_ = false;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// haproxy in front of the given instances, started and stopped through scripts/stages/scale-servers.
class Proxy {
public:
    explicit Proxy(const std::vector<const Instance*>& backends) {
        port_ = FreePort();
        std::string cmd = "haproxy-start";
        std::string line = "'" + Env("TIVOLEN_SCALE_SERVERS") + "' haproxy-start '" +
                           Env("TIVOLEN_SCALE_DIR") + "' " + std::to_string(port_);
        for (const Instance* b : backends) line += " " + b->address();
        // system() gives 0 when the script exits normally with code 0; a script that fails leaves
        // ok() false.
        ok_ = std::system((line + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~Proxy() { ScaleServers("haproxy-stop"); }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

    // Binds a loopback socket to port 0, asks the kernel which number it assigned, and closes the
    // socket so that haproxy can bind that port.
    static std::uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

private:
    std::uint16_t port_ = 0;
    bool ok_ = false;
};

}  // namespace tivolen::testing
