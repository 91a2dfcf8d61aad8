#include "core/app/single_instance.h"

#include <cstring>

namespace tivolen::app {

StartRole DecideStartRole(bool anotherInstanceRuns, std::string_view firstArgument) {
    const bool exitRequest = firstArgument == kExitArgument;
    if (anotherInstanceRuns) return exitRequest ? StartRole::EndRunning : StartRole::WakeRunning;
    return exitRequest ? StartRole::NothingToEnd : StartRole::First;
}

std::optional<std::u16string> EditRequestPath(std::uintptr_t tag, const void* data, std::size_t bytes) {
    if (tag != kEditRequestTag || !data || bytes % 2 != 0) return std::nullopt;
    const std::size_t units = bytes / 2;
    if (units < 2 || units > kMaxEditPathUnits + 1) return std::nullopt;
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), data, bytes);
    if (text.back() != u'\0') return std::nullopt;
    text.pop_back();
    if (text.find(u'\0') != std::u16string::npos) return std::nullopt;
    return text;
}

}  // namespace tivolen::app
