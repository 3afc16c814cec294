// Loads the rig server's module (RigListener.h) the first time a station asks for it: from the
// package's private library directory (lib/<triplet>/dravok/rigserver.so, found from the
// program's bin/), or from beside the program in a build tree. Loaded once, and kept for the
// life of the process.
#pragma once

#include <memory>
#include <string>

#include "RigControl.h"
#include "RigListener.h"

namespace RigModule {

// A rig server for `rig`, not yet listening; null when the module cannot be loaded, with why in
// `problem`.
std::unique_ptr<RigListener> listener(RigControl& rig, std::string& problem);

}  // namespace RigModule
