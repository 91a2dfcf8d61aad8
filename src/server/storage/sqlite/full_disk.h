#pragma once
// What keeps the embedded database usable on a full disk: a reserve file beside it that a
// delete may spend, and a write tried again after the log is cut back.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "server/storage/sqlite/connection.h"

namespace tivolen::server::sqlite {

// Below this much free space even opening the database fails (its shared-memory index).
inline constexpr unsigned long long kOpenRoom = 64 << 10;

// Free bytes on the folder's file system; "plenty" when it cannot be asked.
unsigned long long FreeBytes(const std::filesystem::path& folder);

// Makes the reserve file when it is missing; quietly leaves it missing when there is no room.
void KeepReserve(const std::filesystem::path& reserve);
// Removes the reserve, giving its room to the database; false when there was none.
bool ReleaseReserve(const std::filesystem::path& reserve);

// The log's frames copied into the database and the log cut to nothing: on a full disk this is
// what gives a write its room back (the log otherwise only grows until a checkpoint resets it).
void TruncateLog(sqlite3* db);

// Runs a write; on a full disk truncates the log and tries again, and a write that frees room
// (a delete) may then use the reserve.
template <class Fn>
void RetryWhenFull(sqlite3* db, const std::filesystem::path& reserve, bool freesRoom, Fn&& write) {
    try {
        write();
        return;
    } catch (const DiskFullError&) {
        TruncateLog(db);
    }
    try {
        write();
        return;
    } catch (const DiskFullError&) {
        if (!freesRoom || !ReleaseReserve(reserve)) throw;
        std::fprintf(stderr, "tivolen-warehouse: the disk is full; the reserve %s is spent on a delete\n",
                     reserve.c_str());
        TruncateLog(db);
    }
    write();
}

}  // namespace tivolen::server::sqlite
