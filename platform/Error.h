// The platform's error: raised by the settings file, the integer conversion, the port backends
// and the masked fields; caught by the handler guard, which shows its text in the error box.
#pragma once

#include <stdexcept>
#include <string>

class PlatformError : public std::runtime_error {
  public:
    explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};
