#pragma once
// One move-only owner for every resource the server holds: file descriptors, directory
// streams, FILE streams, SQLite connections and statements, PostgreSQL connections and
// results, curl handles and header lists, iconv converters, and temporary files. Every release
// call of the server (close, closedir, fclose, sqlite3_close, sqlite3_finalize, PQfinish,
// PQclear, curl_easy_cleanup, curl_slist_free_all, iconv_close, and the unlink of a file that
// must not outlive its step) is written here and nowhere else: code elsewhere gives a new
// resource to an owner at once and lets the owner release it, on every path out, thrown or not.
#include <curl/curl.h>
#include <dirent.h>
#include <iconv.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdio.h>
#include <utility>

#include "core/owner.h"

namespace tivolen::server {

// errno survives a release: a failed call's errno is often read after its owners have been
// emptied on the way out.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};
template <typename Traits>
using Owner = UniqueResource<Traits, KeepErrno>;
namespace owner_traits {
// A descriptor's close is not retried on EINTR: on Linux the descriptor is gone either way,
// and a retry could close one another thread has just been given.
struct Fd {
    using Type = int;
    static constexpr int empty() { return -1; }
    static void close(int fd) { ::close(fd); }
};
// iconv_open's failure is (iconv_t)-1, not a null pointer.
struct Iconv {
    using Type = iconv_t;
    static Type empty() { return reinterpret_cast<iconv_t>(-1); }
    static void close(iconv_t cd) { ::iconv_close(cd); }
};
template <typename T, auto Release>
struct Pointer {
    using Type = T*;
    static constexpr T* empty() { return nullptr; }
    static void close(T* p) { Release(p); }
};
// A file that must not outlive a failed step (a temporary file, a copy not yet complete, a
// spooled upload): the owner removes it unless release() says the file is kept (renamed away,
// or wanted). A file already gone (moved into the store) is no failure; one that will not go is
// left for the start-up recovery, which empties the spool.
struct RemovedPath {
    using Type = std::filesystem::path;
    static Type empty() { return {}; }
    static void close(const Type& p) { ::unlink(p.c_str()); }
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
using UniqueIconv = Owner<owner_traits::Iconv>;
using UniquePath = Owner<owner_traits::RemovedPath>;

}  // namespace tivolen::server
