// The rig server as a station holds it, in plain C++: RigServer behind it comes with Qt Network
// from a module of its own (RigModule.h), loaded only when a station serves rig clients. A panel
// that serves none starts without Qt Network and the Kerberos, proxy and resolver libraries that
// it brings.
#pragma once

#include <string>

#include "RigControl.h"

class RigListener {
  public:
    virtual ~RigListener() = default;

    // Starts listening where --rigctld's text says: "" for 127.0.0.1:4532, "PORT",
    // "ADDRESS:PORT" or "[IPV6]:PORT". Empty when it does; otherwise why not, naming the address
    // and port.
    virtual std::string listen(const std::string& where) = 0;
    // "127.0.0.1:4532"
    virtual std::string address() const = 0;
};

// The module's entry points, found by name once it is loaded. They run on the thread that owns
// the radio; the module and the program are built and shipped together.
extern "C" {
// A rig server for `rig`, not yet listening; the caller owns it.
using DravokRigListenerNew = RigListener* (*)(RigControl* rig);
// The version the module was built as: it is used only by a program of the same version.
using DravokRigModuleVersion = const char* (*)();
}
