// The USB adapter backend as a program of its own, for the tests that run it under the libftdi
// stand-in (LD_PRELOAD): the real loader and bus, no radio model around them.
//
//   ftdi_probe PORT WIRING STEP...
//
// PORT is "ftdi" or "ftdi:DEVICE"; WIRING a map as --wiring takes it, or "-" for the default.
// Each STEP is one of:
//   B,B,...   data register bytes (decimal) written as one transfer, then endOfTransfer()
//   status    the status register read, printed as "status N"
//   hold      wait until standard input closes, with the adapter open
// "open" is printed once the port is open. Exit status: 0 when every step worked, 1 when the
// port did not open, 3 when a step lost it (PortLost), 2 for a usage error; the error's text goes
// to standard error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "Error.h"
#include "FtdiPort.h"
#include "Wiring.h"

namespace {

void transfer(PortIo& port, const std::string& bytes) {
    std::istringstream in(bytes);
    for (std::string item; std::getline(in, item, ',');) {
        port.writeData(static_cast<std::uint8_t>(std::stoi(item)));
    }
    port.endOfTransfer();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: ftdi_probe PORT WIRING STEP...\n";
        return 2;
    }
    const std::string portName = argv[1];
    const std::string wiring = argv[2];
    const std::string device = portName.starts_with("ftdi:") ? portName.substr(5) : "";
    try {
        const Wiring::Map map = wiring == "-" ? Wiring::defaults(Wiring::Board::Ftdi)
                                              : Wiring::parse(wiring, Wiring::Board::Ftdi);
        std::unique_ptr<PortIo> port;
        try {
            port = openFtdiPort(portName, device, map);
        } catch (const PlatformError& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        std::cout << "open" << std::endl;
        for (int i = 3; i < argc; ++i) {
            const std::string step = argv[i];
            if (step == "status") {
                std::cout << "status " << static_cast<int>(port->readStatus()) << std::endl;
            } else if (step == "hold") {
                for (std::string line; std::getline(std::cin, line);) {
                }
            } else {
                transfer(*port, step);
            }
        }
    } catch (const PortLost& e) {
        std::cerr << e.what() << "\n";
        return 3;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    return 0;
}
