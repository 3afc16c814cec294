// The rig server's module, found relative to the program: /proc/self/exe names the program as
// the kernel started it (symbolic links resolved), so an installed program finds the module it
// was packaged with, and a program in a build tree the one built beside it.
#include "RigModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

struct Module {
    DravokRigListenerNew listenerNew = nullptr;
    std::string problem;
};

std::string programDirectory() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return ".";
    const std::string program(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

Module load() {
    Module m;
    const std::string dir = programDirectory();
    // Installed first; beside the program (a build tree) only when there is no installed one.
    const std::string installed = dir + "/" DRAVOK_RIG_MODULE_FROM_BINDIR;
    const std::string beside = dir + "/rigserver.so";
    std::string path = installed;
    if (::access(installed.c_str(), F_OK) != 0 && ::access(beside.c_str(), F_OK) == 0)
        path = beside;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        m.problem = std::string("Cannot load the rig server: ") + ::dlerror();
        return m;
    }
    const auto version =
        reinterpret_cast<DravokRigModuleVersion>(::dlsym(handle, "dravok_rig_module_version"));
    m.listenerNew =
        reinterpret_cast<DravokRigListenerNew>(::dlsym(handle, "dravok_rig_listener_new"));
    if (version == nullptr || m.listenerNew == nullptr) {
        m = Module{};
        m.problem = "Cannot load the rig server: " + path + " is not dravok's rig server module";
    } else if (std::strcmp(version(), DRAVOK_VERSION) != 0) {
        m = Module{};
        m.problem = "Cannot load the rig server: " + path + " is of dravok " + version() +
                    ", this program is " DRAVOK_VERSION;
    }
    // Kept loaded: a module whose code ran may have left Qt objects and handlers behind.
    return m;
}

const Module& module() {
    static const Module m = load();
    return m;
}

}  // namespace

namespace RigModule {

std::unique_ptr<RigListener> listener(RigControl& rig, std::string& problem) {
    const Module& m = module();
    if (m.listenerNew == nullptr) {
        problem = m.problem;
        return nullptr;
    }
    return std::unique_ptr<RigListener>(m.listenerNew(&rig));
}

}  // namespace RigModule
