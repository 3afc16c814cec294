// A second panel on settings that a running station holds, on a real X server: its error box
// names the process that holds them, and OK ends it with status 1, having tuned and saved
// nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>

#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

// A TCP port nobody listens on now, for the first station's rig server.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

TEST(OneStationOnX, ASecondPanelSaysWhoHoldsTheSettingsAndOkEndsIt) {
    if (const std::string missing = desktopMissing(false); !missing.empty())
        GTEST_SKIP() << missing;
    TempConfig config;
    const std::string settings = "[START]\nFREQTIME=145100\n";
    config.write(settings);
    const std::string scratch = config.root().string();

    Process first;
    first.start(
        {DRAVOK_BINARY, "--headless", "--port", "sim", "--rigctld=" + std::to_string(freePort())},
        environment({"XDG_CONFIG_HOME=" + scratch}), "/dev/null", scratch + "/first.stderr");
    ASSERT_TRUE(waitFor(
        [&] {
            std::ifstream in(scratch + "/first.stderr");
            std::ostringstream text;
            text << in.rdbuf();
            return text.str().find("listening on") != std::string::npos;
        },
        10000ms));

    Panel panel;
    try {
        panel.start(scratch, {}, false, false);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(panel.xdotool(
        {"search", "--sync", "--onlyvisible", "--name", "^dravok$", "windowfocus", "--sync"}));
    EXPECT_NE(panel.said().find("are in use by process " + std::to_string(first.pid()) + " ("),
              std::string::npos)
        << panel.said();
    ASSERT_TRUE(panel.key("Return"));
    ASSERT_TRUE(waitFor([&] { return !panel.program().running(); }, 10000ms));
    const std::optional<int> status = panel.program().finished();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(writtenBytes(scratch + "/trace").empty());
    EXPECT_EQ(config.read(), settings);
    EXPECT_TRUE(first.running());
}

}  // namespace
