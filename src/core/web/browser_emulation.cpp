/*
 * Reduces an executable's path to its file name, kept whole when no separator occurs.
 */
#include "core/web/browser_emulation.h"

namespace tivolen::web {

std::string BrowserEmulationValueName(std::string_view exePath) {
    const std::size_t cut = exePath.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? exePath : exePath.substr(cut + 1));
}

}  // namespace tivolen::web
