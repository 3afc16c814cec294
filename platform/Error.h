// The platform's error: raised by the settings file, the integer conversion, the port backends
// and the masked fields; caught by the handler guard, which shows its text in the error box.
#pragma once

#include <stdexcept>
#include <string>

class PlatformError : public std::runtime_error {
  public:
    explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};

// The port went away while in use: an adapter unplugged, a GPIO chip removed, a parallel port
// that stopped answering. The radio is unreachable until the port is opened again.
class PortLost : public PlatformError {
  public:
    explicit PortLost(const std::string& message) : PlatformError(message) {}
};
