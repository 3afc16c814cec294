// The port backends that can run without a parallel port: the virtual radio's port, the trace,
// and the errors of every backend when the device cannot be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Error.h"
#include "Port.h"
#include "TempConfig.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The stream is a temporary, so it is flushed and closed when the statement ends; a port that
// reads the file straight afterwards sees the whole text. Earlier content is replaced, not
// appended to.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened comes back as an empty string, so a trace that was never written
// shows up as a mismatch in the caller's comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The message of the PlatformError that `open` raises, or a test failure if it raises none.
template <typename F>
std::string platformErrorOf(F open) {
    // Only PlatformError is caught. Any other exception leaves the helper and fails the test by
    // itself.
    try {
        open();
    } catch (const PlatformError& e) {
        return e.what();
    }
    // This failure does not stop the test: the empty string goes back to the caller, whose
    // substring checks then run on it.
    ADD_FAILURE() << "no PlatformError";
    return {};
}

TEST(PortSim, StatusFileText) {
    struct Row {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        std::uint8_t status;
    };
    // Decimal and 0x-prefixed hex are both read, with blanks and a newline around them tolerated:
    // 0x7f is 7 * 16 + 15 = 127. Text that is no number and a file that is missing both read as 0
    // rather than raising.
    const std::vector<Row> rows{
        {"decimal", "128", 128},         {"hex with newline", "0x7f\n", 127},
        {"blanks around", " 255 ", 255}, {"above a byte", "256", 0},
        {"not a number", "abc", 0},      {"missing file", std::nullopt, 0},
        {"empty file", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new directory for each row keeps the "missing file" row from finding a status file
        // left by an earlier one.
        TempConfig dir;
        const std::string status = dir.scratch("status");
        if (row.content) {
            writeFile(status, *row.content);
        }
        const auto port = openPort("sim:" + status, {});
        EXPECT_EQ(port->readStatus(), row.status);
    }
}

TEST(PortSim, StatusFileIsReadAtEveryRead) {
    TempConfig dir;
    const std::string status = dir.scratch("status");
    // The port is opened before the status file exists, so opening must not depend on it. The two
    // different values then show that neither read is answered from a remembered one.
    const auto port = openPort("sim:" + status, {});
    writeFile(status, "128");
    EXPECT_EQ(port->readStatus(), 128);
    writeFile(status, "0");
    EXPECT_EQ(port->readStatus(), 0);
}

TEST(PortSim, WithoutStatusFileReadsZero) {
    EXPECT_EQ(openPort("sim", {})->readStatus(), 0);
}

// The whole sequence is compared after endOfTransfer, so a byte dropped, reordered or added at the
// end of the transfer would show. Both ends of the byte range, 0 and 255, are in it.
TEST(PortSim, ObserverGetsEveryByte) {
    std::vector<std::uint8_t> seen;
    const auto port = openPort("sim", [&seen](std::uint8_t b) { seen.push_back(b); });
    const std::vector<std::uint8_t> sent{0, 8, 1, 9, 1, 16, 0, 255};
    for (const auto b : sent) {
        port->writeData(b);
    }
    port->endOfTransfer();
    EXPECT_EQ(seen, sent);
}

TEST(PortTrace, LinesInOrderVisibleAtEachFlushPoint) {
    TempConfig dir;
    const std::string status = dir.scratch("status");
    const std::string trace = dir.scratch("trace");
    writeFile(status, "200");
    // Declared before the port because the observer keeps a reference to it and must not outlive
    // it.
    std::vector<std::uint8_t> seen;
    auto port = tracedPort(
        openPort("sim:" + status, [&seen](std::uint8_t b) { seen.push_back(b); }), trace);
    EXPECT_EQ(port->name(), "sim:" + status);

    const std::regex line(R"((\d+) ([WR]) (\d+))");
    std::int64_t lastTime = 0;
    // Each step ends at a point where the trace must have reached the file; the port stays open.
    struct Step {
        std::vector<std::uint8_t> writes;
        bool read;
        std::vector<std::string> expected;  // "W 1", "R 200", ... appended by the step
    };
    // The steps separate the two flush points: the first ends with endOfTransfer and no read, the
    // other two with a read alone. In the last, the read must bring out the 16 written before it
    // as well.
    const std::vector<Step> steps{
        {{1, 9, 3}, false, {"W 1", "W 9", "W 3"}},
        {{}, true, {"R 200"}},
        {{16}, true, {"W 16", "R 200"}},
    };
    // Grows with the steps because the whole trace is read again each time: 3 lines after the
    // first step, 4 after the second, 6 after the third.
    std::vector<std::string> expected;
    for (const auto& step : steps) {
        for (const auto b : step.writes) {
            port->writeData(b);
        }
        if (step.read) {
            EXPECT_EQ(port->readStatus(), 200);
        } else {
            port->endOfTransfer();
        }
        expected.insert(expected.end(), step.expected.begin(), step.expected.end());

        std::istringstream text(readFile(trace));
        std::vector<std::string> got;
        // Reading starts again at the oldest line, whose time may be below the last one seen in
        // the previous step.
        lastTime = 0;
        for (std::string l; std::getline(text, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            const std::int64_t t = std::stoll(m[1]);
            // Equal times are allowed, since two accesses can fall within one tick of the trace's
            // clock.
            EXPECT_GE(t, lastTime);
            lastTime = t;
            got.push_back(m[2].str() + " " + m[3].str());
        }
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 9, 3, 16}));
}

TEST(PortErrors, PpdevNamesThePathAndTheReason) {
    TempConfig dir;
    const std::string missing = dir.scratch("parport9");
    const std::string regular = dir.scratch("plain");
    writeFile(regular, "");
    struct Row {
        const char* what;
        std::string path;
        int reason;
        const char* fix;  // what the operator can do about it, as the README says it
    };
    // The regular file can be opened but is no device that answers port requests, hence ENOTTY
    // instead of ENOENT.
    const std::vector<Row> rows{
        {"no such device", missing, ENOENT, "'sudo modprobe ppdev' loads its driver"},
        {"regular file, not a parallel port", regular, ENOTTY, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string message = platformErrorOf([&] { openPort("ppdev:" + row.path, {}); });
        EXPECT_THAT(message, HasSubstr(row.path));
        EXPECT_THAT(message, HasSubstr(std::strerror(row.reason)));
        EXPECT_THAT(message, HasSubstr(row.fix));
    }
}

TEST(PortErrors, BadSpecsAreRefused) {
    struct Row {
        std::string spec;
        bool unknownForm;  // otherwise a direct I/O spec with a bad base address
    };
    // The number must be the whole rest of the spec: a sign, a leading blank or a trailing letter
    // is refused, though strtoul would let each of them through. 0xFFFE is refused although it
    // fits in 16 bits, and the last row is too large even for 64 bits.
    const std::vector<Row> rows{
        {"foo", true},         {"", true},
        {"ppdev:", true},      {"sim:", true},
        {"SIM", true},         {"io:", false},
        {"io:xyz", false},     {"io:0x", false},
        {"io:0x378z", false},  {"io:-1", false},
        {"io: 0x378", false},  {"io:0xFFFE", false},
        {"io:0x10000", false}, {"io:99999999999999999999", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec);
        const std::string message = platformErrorOf([&] { openPort(row.spec, {}); });
        EXPECT_THAT(message, HasSubstr("'" + row.spec + "'"));
        if (row.unknownForm) {
            EXPECT_THAT(message, HasSubstr("ppdev:/dev/parportN"));
            EXPECT_THAT(message, HasSubstr("sim:STATUSFILE"));
        }
    }
}

TEST(PortErrors, TraceIntoMissingDirectoryNamesTheFile) {
    TempConfig dir;
    const std::string trace = dir.scratch("no-such-dir/trace.txt");
    // The inner port needs no file, so the error has to come from opening the trace, whose parent
    // directory was never created.
    const std::string message = platformErrorOf([&] { tracedPort(openPort("sim", {}), trace); });
    EXPECT_THAT(message, HasSubstr(trace));
    EXPECT_THAT(message, HasSubstr(std::strerror(ENOENT)));
}

}  // namespace
