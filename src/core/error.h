#pragma once
// Failures travel as exceptions carrying the text the user sees; the window procedure
// boundary turns them into the application's error box.
#include <stdexcept>
#include <string>

namespace tivolen {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tivolen
