#include "core/app/single_instance.h"

namespace tivolen::app {

StartRole DecideStartRole(bool anotherInstanceRuns, std::string_view firstArgument) {
    const bool exitRequest = firstArgument == kExitArgument;
    if (anotherInstanceRuns) return exitRequest ? StartRole::EndRunning : StartRole::WakeRunning;
    return exitRequest ? StartRole::NothingToEnd : StartRole::First;
}

}  // namespace tivolen::app
