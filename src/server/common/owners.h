#pragma once
// One move-only owner for every resource the server holds: file descriptors, directory
// streams, FILE streams, SQLite connections and statements, PostgreSQL connections and
// results, curl handles and header lists, and the name of a file of its own making that goes
// with it (an upload's spool file). Every release call of the server (close, closedir,
// fclose, sqlite3_close, sqlite3_finalize, PQfinish, PQclear, curl_easy_cleanup,
// curl_slist_free_all) is written here and nowhere else: code elsewhere gives a new resource to
// an owner at once and lets the owner release it, on every path out, thrown or not.
#include <curl/curl.h>
#include <dirent.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdio.h>
#include <utility>

namespace tivolen::server {

template <typename Traits>
class Owner {
public:
    using Type = typename Traits::Type;
    Owner() = default;
    explicit Owner(Type h) : h_(h) {}
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& o) noexcept : h_(std::exchange(o.h_, Traits::empty())) {}
    Owner& operator=(Owner&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::empty()));
        return *this;
    }
    ~Owner() { reset(); }

    Type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::empty(); }
    Type release() { return std::exchange(h_, Traits::empty()); }
    // errno survives: a failed call's errno is often read after its owners have been emptied
    // on the way out.
    void reset(Type h = Traits::empty()) {
        if (h_ != Traits::empty()) {
            const int saved = errno;
            Traits::close(h_);
            errno = saved;
        }
        h_ = h;
    }
    // For a call that hands a new resource back through a pointer (sqlite3_open_v2,
    // sqlite3_prepare_v2): whatever was held is released first.
    Type* put() {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::empty();
};

namespace owner_traits {
// A descriptor's close is not retried on EINTR: on Linux the descriptor is gone either way,
// and a retry could close one another thread has just been given.
struct Fd {
    using Type = int;
    static constexpr int empty() { return -1; }
    static void close(int fd) { ::close(fd); }
};
// A file's name; the file is removed when its owner lets go. A file already moved away (stored)
// is simply not there to remove.
struct RemovedPath {
    using Type = std::filesystem::path;
    static Type empty() { return {}; }
    static void close(const Type& path) { ::unlink(path.c_str()); }
};
template <typename T, auto Release>
struct Pointer {
    using Type = T*;
    static constexpr T* empty() { return nullptr; }
    static void close(T* p) { Release(p); }
};
}  // namespace owner_traits

using UniqueFd = Owner<owner_traits::Fd>;
using UniqueDir = Owner<owner_traits::Pointer<DIR, ::closedir>>;
using UniqueFile = Owner<owner_traits::Pointer<FILE, ::fclose>>;
using UniqueSqlite = Owner<owner_traits::Pointer<sqlite3, ::sqlite3_close>>;
using UniqueStatement = Owner<owner_traits::Pointer<sqlite3_stmt, ::sqlite3_finalize>>;
using UniquePgConn = Owner<owner_traits::Pointer<PGconn, ::PQfinish>>;
using UniquePgResult = Owner<owner_traits::Pointer<PGresult, ::PQclear>>;
using UniqueCurl = Owner<owner_traits::Pointer<CURL, ::curl_easy_cleanup>>;
using UniqueCurlList = Owner<owner_traits::Pointer<curl_slist, ::curl_slist_free_all>>;
using UniquePath = Owner<owner_traits::RemovedPath>;

}  // namespace tivolen::server
