// Opens a GPIO port as the program does, through the real adapter on the GPIO character device,
// and drives it from the command line: the tests run it under LD_PRELOAD with the stand-in for
// the device, in a process of its own as the program would be.
//
//   gpio_port_probe PORT WIRING STEP...
//
//   PORT     gpio or gpio:CHIP
//   WIRING   a wiring map as --wiring takes it; "" for the default
//   STEP     BYTE[,BYTE...]  write these data register bytes, then endOfTransfer()
//            read            read the status register and print "status N"
//            wait            wait until standard input closes (holding the lines meanwhile)
//
// Refuses to run unless the stand-in is preloaded. Prints "open" once the port is open. Exit
// status: 0; 1 the port could not be opened (the message on standard error); 2 a bad wiring map or
// command line; 3 the port was lost in use ("lost: " and the message on standard error).
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "Error.h"
#include "GpioPort.h"
#include "Wiring.h"

namespace {

void runStep(PortIo& port, const std::string& step) {
    if (step == "read") {
        std::cout << "status " << static_cast<unsigned>(port.readStatus()) << std::endl;
    } else if (step == "wait") {
        while (std::getchar() != EOF) {
        }
    } else {
        std::istringstream bytes(step);
        for (std::string byte; std::getline(bytes, byte, ',');) {
            port.writeData(static_cast<std::uint8_t>(std::stoul(byte)));
        }
        port.endOfTransfer();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: gpio_port_probe PORT WIRING STEP...\n";
        return 2;
    }
    // The probe is for the stand-in's chip only: without it preloaded, the adapter would open
    // the real chips and drive the lines of whatever machine runs the tests.
    if (::dlsym(RTLD_DEFAULT, "dravok_fake_gpiochip") == nullptr) {
        std::cerr << "gpio_port_probe: run it with LD_PRELOAD naming the stand-in for the GPIO "
                     "character device\n";
        return 2;
    }
    const std::string port = argv[1];
    const std::string chip = port.starts_with("gpio:") ? port.substr(5) : "";
    try {
        const std::string wiring = argv[2];
        const Wiring::Map map = wiring.empty() ? Wiring::defaults(Wiring::Board::Gpio)
                                               : Wiring::parse(wiring, Wiring::Board::Gpio);
        const auto opened = openGpioPort(port, chip, map);
        std::cout << "open" << std::endl;
        for (int i = 3; i < argc; ++i) runStep(*opened, argv[i]);
    } catch (const Wiring::WiringError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    } catch (const PortLost& e) {
        std::cerr << "lost: " << e.what() << "\n";
        return 3;
    } catch (const PlatformError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    return 0;
}
