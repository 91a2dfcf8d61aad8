// The sequential name in a folder that already holds many captures, with real files and real
// system calls. Asking about T-001 .. T-n one by one costs n + 1 queries; with one directory
// listing first, only the numbers the listing does not show are asked about.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/output/file_naming.h"

namespace {

namespace fs = std::filesystem;
using tivolen::output::MakeFileName;
using tivolen::output::NameKind;

// A temporary folder holding T-001.png .. T-<count>.png, removed when the benchmark ends.
class CaptureFolder {
public:
    explicit CaptureFolder(int count) {
        std::string pattern = (fs::temp_directory_path() / "tivolen-naming-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        for (int n = 1; n <= count; ++n) {
            const std::string file = path_ + "/T-" + tivolen::output::SequentialPart(n) + ".png";
            const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0) std::abort();
            ::close(fd);
        }
    }
    ~CaptureFolder() { fs::remove_all(path_); }
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What the Win32 layer does with GetFileAttributesW, done with stat: the name arrives with the
// program's backslash, which becomes the system's separator here (as UTF-8 becomes UTF-16 there).
bool RegularFileExists(const std::string& windowsStylePath) {
    std::string path = windowsStylePath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What FindFirstFileW/FindNextFileW with "T-*.<ext>" does there: the regular files' names.
std::vector<std::string> ListRegularFiles(const std::string& folderPrefix, std::string_view extension) {
    std::vector<std::string> names;
    std::string folder = folderPrefix;
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (e->d_type != DT_REG || !name.starts_with("T-") || !name.ends_with(extension)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

template <bool kWithListing>
void BM_SequentialName(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const CaptureFolder folder(count);
    const tivolen::output::Clock unused = [] { return tivolen::output::LocalTime{}; };
    const tivolen::output::ListFileNames list =
        kWithListing ? ListRegularFiles : tivolen::output::ListFileNames{};
    const std::string expected = folder.path() + "\\T-" + tivolen::output::SequentialPart(count + 1) + ".png";
    for (auto _ : state) {
        std::string name =
            MakeFileName(folder.path(), "png", NameKind::Sequential, unused, RegularFileExists, list);
        if (name != expected) {
            state.SkipWithError("unexpected name");
            break;
        }
        benchmark::DoNotOptimize(name);
    }
}
// One existence query per number, as the program always did it.
BENCHMARK(BM_SequentialName<false>)
    ->Name("SequentialName/OneQueryPerNumber")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
// One listing, then one query.
BENCHMARK(BM_SequentialName<true>)
    ->Name("SequentialName/ListingThenOneQuery")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
