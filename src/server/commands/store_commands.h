#pragma once
// The administrator's commands that work on a warehouse's opened stores: list, delete, purge,
// check, backup, stats, token, sxcu and flameshot-script. Each prints what it did on standard
// output and a failure on standard error, and returns the process's exit code. serve and
// migrate stay with main, which owns the data folder's lock and the server.
#include <cstdint>
#include <string_view>

#include "server/config.h"
#include "server/storage/select.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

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

using StoreCommand = int (*)(const Opened&);
// The command called `name`, or null for one that is no store command (serve, migrate, help).
StoreCommand FindStoreCommand(std::string_view name);

}  // namespace tivolen::server
