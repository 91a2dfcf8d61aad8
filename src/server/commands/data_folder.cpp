// Which commands need an existing warehouse, and why a data folder is not one.
#include "server/commands/data_folder.h"

#include <filesystem>
#include <system_error>

namespace tivolen::server {

bool NeedsExistingWarehouse(const std::string& command) {
    return command == "list" || command == "stats" || command == "check" || command == "backup" ||
           command == "delete" || command == "purge" || command == "token" || command == "sxcu" ||
           command == "flameshot-script";
}

std::string MissingWarehouse(const Config& config) {
    if (!config.db.empty() && !config.blobs.empty()) return {};
    const std::filesystem::path data(config.data);
    std::error_code ec;
    if (!std::filesystem::is_directory(data, ec))
        return "no warehouse in " + config.data + ": " +
               (std::filesystem::exists(data, ec) ? "it is not a folder" : "the folder does not exist");
    if (config.db.empty() && !std::filesystem::is_regular_file(data / "warehouse.db", ec))
        return "no warehouse in " + config.data + ": the folder holds no warehouse.db";
    return {};
}

}  // namespace tivolen::server
