// The file blob store: writes made durable by fsync and rename, reads by position.
#include "server/storage/files/file_blobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/common/fd_io.h"
#include "server/common/owners.h"
#include "server/warehouse/keys.h"

namespace tivolen::server {

namespace {

std::string Sys(const std::string& what, const std::filesystem::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

// One stored file, or a range of it, read by position so that sendfile can take over from
// filePosition() at any point.
class FileBlobReader final : public BlobReader {
public:
    FileBlobReader(UniqueFd fd, std::uint64_t offset, std::uint64_t length)
        : fd_(std::move(fd)), at_(offset), left_(length), length_(length) {}
    std::uint64_t length() const override { return length_; }
    int fileDescriptor() const override { return fd_.get(); }
    std::uint64_t filePosition() const override { return at_; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        if (left_ == 0) return 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
        for (;;) {
            const ssize_t got = ::pread(fd_.get(), buffer, want, static_cast<off_t>(at_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw StorageError(got == 0 ? "blob shorter than its size" : std::strerror(errno));
            at_ += static_cast<std::uint64_t>(got);
            left_ -= static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
    }

private:
    UniqueFd fd_;
    std::uint64_t at_;
    std::uint64_t left_;
    std::uint64_t length_;
};

// A new file in the spool folder holding `bytes`, synced; removed again unless the caller keeps
// it. Throws StorageError (the file gone) when any step fails.
UniquePath WriteSynced(const std::filesystem::path& file, std::string_view bytes, int mode) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw StorageError(Sys("create", file));
    UniquePath made(file);
    if (!WriteAll(fd.get(), bytes)) throw StorageError(Sys("write", file));
    if (::fsync(fd.get()) != 0) throw StorageError(Sys("fsync", file));
    return made;
}

}  // namespace

void SyncPath(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw StorageError(Sys("open", path));
    if (::fsync(fd.get()) != 0) throw StorageError(Sys("fsync", path));
}

FileBlobStore::FileBlobStore(const std::filesystem::path& dataFolder)
    : images_(dataFolder / "images"), spool_(dataFolder / "spool") {
    std::error_code ec;
    std::filesystem::create_directories(images_, ec);
    if (!ec) std::filesystem::create_directories(spool_, ec);
    if (ec) throw StorageError("cannot create " + images_.string() + ": " + ec.message());
}

std::filesystem::path FileBlobStore::pathOf(std::string_view name) const {
    if (!ValidName(name)) throw StorageError("refused blob name");
    return images_ / std::string(name);
}

void FileBlobStore::putFile(std::string_view name, const std::filesystem::path& file) {
    const std::filesystem::path target = pathOf(name);
    SyncPath(file);
    if (::rename(file.c_str(), target.c_str()) != 0) throw StorageError(Sys("rename to", target));
    SyncPath(images_);
}

void FileBlobStore::putBytes(std::string_view name, std::string_view bytes) {
    const std::filesystem::path target = pathOf(name);
    UniquePath temp = WriteSynced(spool_ / ("put-" + RandomToken() + ".tmp"), bytes, 0640);
    if (::rename(temp.get().c_str(), target.c_str()) != 0) throw StorageError(Sys("rename to", target));
    temp.release();  // it is the blob now
    SyncPath(images_);
}

std::optional<std::uint64_t> FileBlobStore::size(std::string_view name) {
    struct stat st {};
    if (::stat(pathOf(name).c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw StorageError(Sys("stat", pathOf(name)));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::unique_ptr<BlobReader> FileBlobStore::open(std::string_view name, std::uint64_t offset,
                                                std::uint64_t length) {
    const std::filesystem::path p = pathOf(name);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return nullptr;
        throw StorageError(Sys("open", p));
    }
    return std::make_unique<FileBlobReader>(std::move(fd), offset, length);
}

bool FileBlobStore::remove(std::string_view name) {
    const std::filesystem::path p = pathOf(name);
    if (::unlink(p.c_str()) != 0) {
        if (errno == ENOENT) return false;
        throw StorageError(Sys("unlink", p));
    }
    SyncPath(images_);
    return true;
}

std::vector<BlobInfo> FileBlobStore::list() {
    std::vector<BlobInfo> out;
    const UniqueDir dir(::opendir(images_.c_str()));
    if (!dir) throw StorageError(Sys("opendir", images_));
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back({name, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)});
    }
    return out;
}

bool FileBlobStore::healthCheck(std::string& why) {
    const std::string probe = RandomToken();
    try {
        const std::filesystem::path temp = spool_ / ("health-" + RandomToken() + ".tmp");
        const UniquePath file = WriteSynced(temp, probe, 0600);
        const UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
        char back[64] = {};
        if (!fd || ::pread(fd.get(), back, probe.size(), 0) != static_cast<ssize_t>(probe.size()) ||
            std::string_view(back, probe.size()) != probe)
            throw StorageError("read back a different value");
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

}  // namespace tivolen::server
