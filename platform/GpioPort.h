// (placeholder, being written)
#pragma once
#include <memory>
#include <string>
#include "Port.h"
#include "Wiring.h"
// Opens the gpio port; `device` is what followed "gpio:" in the port spec (empty for bare "gpio").
std::unique_ptr<PortIo> openGpioPort(const std::string& spec, const std::string& device,
                                   const Wiring::Map& map);
