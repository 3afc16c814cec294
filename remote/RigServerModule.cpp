// The rig server's module: RigServer and Qt Network behind the plain C++ RigListener, loaded by
// the program (RigModule.cpp) only when a station serves rig clients.
#include <memory>
#include <string>

#include "RigControl.h"
#include "RigListener.h"
#include "RigServer.h"

namespace {

class Listener final : public RigListener {
  public:
    explicit Listener(RigControl& rig) : server_(rig) {}

    std::string listen(const std::string& where) override {
        const std::optional<ListenSpec> spec = parseListenSpec(QString::fromStdString(where));
        if (!spec)
            return "Cannot listen on '" + where + "': no such address and port";
        return server_.listen(*spec).toStdString();
    }

    std::string address() const override { return server_.address().toStdString(); }

  private:
    RigServer server_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RigListener* dravok_rig_listener_new(RigControl* rig) {
    return new Listener(*rig);
}

__attribute__((visibility("default"))) const char* dravok_rig_module_version() {
    return DRAVOK_VERSION;
}

}  // extern "C"
