// (placeholder, being written)
#pragma once
#include <memory>
#include <string>
#include "Port.h"
#include "Wiring.h"
// Opens the ftdi port; `device` is what followed "ftdi:" in the port spec (empty for bare "ftdi").
std::unique_ptr<PortIo> openFtdiPort(const std::string& spec, const std::string& device,
                                   const Wiring::Map& map);
