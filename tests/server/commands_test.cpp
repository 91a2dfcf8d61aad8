// The program's commands beside serve, run as an operator runs them: what they print and exit
// with, and what they leave on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "server/harness.h"

namespace {

using namespace tivolen::testing;
namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

ProgramRun RunProgram(const std::string& args) {
    const std::string cmd = std::string(TIVOLEN_WAREHOUSE_BINARY) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + cmd);
    ProgramRun run;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
    const int status = ::pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

TEST(Commands, CommandsOnStoredImagesRefuseAFolderWithoutAWarehouse) {
    const fs::path root = TempFolder("readonly");
    struct Case {
        const char* what;
        std::string data;
        std::string says;
    };
    fs::create_directory(root / "empty");
    WriteFile(root / "a-file", "not a folder");
    const Case cases[] = {
        {"a folder that does not exist", (root / "missing").string(), "the folder does not exist"},
        {"one whose parent does not exist either", (root / "no" / "such").string(),
         "the folder does not exist"},
        {"an existing folder without a database", (root / "empty").string(),
         "the folder holds no warehouse.db"},
        {"a file", (root / "a-file").string(), "it is not a folder"},
        // Images over an object store, metadata embedded: the database is still in the folder.
        {"shared images, embedded metadata",
         (root / "missing").string() + " --blobs 's3://bucket?endpoint=http://127.0.0.1:9'",
         "the folder does not exist"},
    };
    // delete and purge change the warehouse, but only one that is there.
    for (const char* command : {"list", "stats", "delete AAAAAAAAAAAAAAAAAAAAAA", "purge --older-than 0"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " on " + c.what);
            const ProgramRun run = RunProgram(std::string(command) + " --data " + c.data);
            EXPECT_EQ(run.exitCode, 1) << run.output;
            const std::string data = c.data.substr(0, c.data.find(' '));
            EXPECT_NE(run.output.find("no warehouse in " + data + ": " + c.says), std::string::npos)
                << run.output;
            // Nothing is made: no folder, no database, no lock.
            EXPECT_FALSE(fs::exists(root / "missing"));
            EXPECT_FALSE(fs::exists(root / "no"));
            EXPECT_TRUE(Entries(root / "empty").empty());
            EXPECT_EQ(ReadFile(root / "a-file"), "not a folder");
        }
    }
    fs::remove_all(root);
}

TEST(Commands, CommandsOnStoredImagesRunOnAWarehouseWithNothingInIt) {
    WarehouseProcess server;
    server.kill(SIGTERM);
    const ProgramRun stats = RunProgram("stats --data " + server.data());
    EXPECT_EQ(stats.exitCode, 0) << stats.output;
    EXPECT_NE(stats.output.find("images 0\n"), std::string::npos) << stats.output;
    const ProgramRun list = RunProgram("list --data " + server.data());
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output, "");
    const ProgramRun purge = RunProgram("purge --older-than 0 --data " + server.data());
    EXPECT_EQ(purge.exitCode, 0) << purge.output;
    EXPECT_NE(purge.output.find("purged 0"), std::string::npos) << purge.output;
}

TEST(Commands, VersionIsTheProjectsAndTouchesNothing) {
    const fs::path root = TempFolder("version");
    for (const std::string& args :
         std::vector<std::string>{"--version", "--version --data " + (root / "missing").string(),
                                  "list --version --data " + (root / "missing").string()}) {
        SCOPED_TRACE(args);
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, std::string("tivolen-warehouse ") + TIVOLEN_PROJECT_VERSION + "\n");
    }
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_NE(RunProgram("--help").output.find("--version"), std::string::npos);
    fs::remove_all(root);
}

}  // namespace
