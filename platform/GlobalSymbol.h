// A function of a library loaded with dlopen(RTLD_GLOBAL), looked up in the process's global
// scope rather than in the library's handle: a stand-in put in front with LD_PRELOAD answers
// there first, as it would for a program linked against the library, which is how the tests
// stand in for libftdi1 and libudev.
#pragma once

#include <dlfcn.h>

#include <string>

// Sets `function` to the symbol `name`; a name not found is added to `missing` ("a, b").
template <typename Function>
void findGlobalSymbol(Function& function, const char* name, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) {
        missing += missing.empty() ? "" : ", ";
        missing += name;
    }
}
