#pragma once
// What a command may assume about the data folder it is given. A command that works on the
// images already stored must find a warehouse there: run with a mistyped --data it would
// otherwise make an empty one and report "no images", which looks like every image lost.
#include <string>

#include "server/config.h"

namespace tivolen::server {

// The commands that work on what is stored (list, stats, check, delete, purge, and the upload
// tokens' token, sxcu and flameshot-script);
// serve makes the warehouse it is pointed at, migrate checks its source itself.
bool NeedsExistingWarehouse(const std::string& command);

// Empty when the settings name a warehouse that exists; else the sentence to tell the operator
// what is missing. Only what is kept in the data folder is looked for: the database when the
// metadata is embedded, the folder itself when the images are; over PostgreSQL and an object
// store the folder holds only a lock and a spool, and any folder will do.
std::string MissingWarehouse(const Config& config);

}  // namespace tivolen::server
