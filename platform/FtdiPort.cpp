#include "FtdiPort.h"
#include "Error.h"
std::unique_ptr<PortIo> openFtdiPort(const std::string& spec, const std::string&,
                                   const Wiring::Map&) {
    throw PlatformError("Cannot open " + spec + ": not built yet");
}
