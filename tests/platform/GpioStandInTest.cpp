// The stand-in for the kernel's GPIO character device, called directly: the GPIO port's process
// tests prove something about a real chip only if it answers as the kernel does. It is loaded
// into this process without taking over the process's own calls (RTLD_LOCAL), so a call made
// through it reaches the stand-in and every other call of the process the C library.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeGpio.h"
#include "TempConfig.h"

namespace {

// The stand-in's entry points, by the names the C library gives them.
struct StandIn {
    StandIn() : handle(::dlopen(FAKE_GPIOCHIP, RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr)
            throw std::runtime_error(::dlerror());
        open = reinterpret_cast<decltype(open)>(::dlsym(handle, "open"));
        ioctl = reinterpret_cast<decltype(ioctl)>(::dlsym(handle, "ioctl"));
        close = reinterpret_cast<decltype(close)>(::dlsym(handle, "close"));
        opendir = reinterpret_cast<decltype(opendir)>(::dlsym(handle, "opendir"));
    }

    void* handle;
    int (*open)(const char*, int, ...) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    int (*close)(int) = nullptr;
    DIR* (*opendir)(const char*) = nullptr;
};

// Loaded once: what it holds lives in the process, as it would in the program's.
StandIn& standIn() {
    static StandIn loaded;
    return loaded;
}

constexpr std::uint64_t Output = GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t Input = GPIO_V2_LINE_FLAG_INPUT;
constexpr std::uint64_t ActiveLow = GPIO_V2_LINE_FLAG_ACTIVE_LOW;
constexpr std::uint64_t PullUp = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;

// Three of the radio's lines as the port asks for them: 17 an output at 1; 6 an active-low
// output at logical 0, which is the high level; 5 an active-low input pulled up.
gpio_v2_line_request radioRequest() {
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.consumer, "dravok");
    request.num_lines = 3;
    request.offsets[0] = 17;
    request.offsets[1] = 6;
    request.offsets[2] = 5;
    gpio_v2_line_config& config = request.config;
    config.flags = Output;
    config.num_attrs = 3;
    config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    config.attrs[0].attr.flags = Output | ActiveLow;
    config.attrs[0].mask = 0b010;
    config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    config.attrs[1].attr.flags = Input | ActiveLow | PullUp;
    config.attrs[1].mask = 0b100;
    config.attrs[2].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    config.attrs[2].attr.values = 0b001;
    config.attrs[2].mask = 0b011;
    return request;
}

const std::string RadioRequested = "request 17=1 6=1:low 5=in:low:pull-up";

gpio_v2_line_config_attribute& addAttribute(gpio_v2_line_request& request, std::uint32_t id,
                                            std::uint64_t mask) {
    gpio_v2_line_config_attribute& attribute = request.config.attrs[request.config.num_attrs++];
    attribute.attr.id = id;
    attribute.mask = mask;
    return attribute;
}

class GpioStandIn : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("DRAVOK_FAKE_GPIO", chip.path().c_str(), 1); }
    void TearDown() override {
        for (const int fd : open_) gpio.close(fd);
        ::unsetenv("DRAVOK_FAKE_GPIO");
    }

    // The chip's descriptor, as the adapter opens it; -1 and errno as open(2) leaves them.
    int openChip(const char* path = "/dev/gpiochip0") {
        const int fd = gpio.open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            open_.insert(fd);
        return fd;
    }
    // 0, or the errno the ioctl failed with.
    int call(int fd, unsigned long command, void* argument) {
        errno = 0;
        return gpio.ioctl(fd, command, argument) == 0 ? 0 : errno;
    }
    // The request's descriptor, or -errno.
    int request(int chipFd, gpio_v2_line_request wanted) {
        const int error = call(chipFd, GPIO_V2_GET_LINE_IOCTL, &wanted);
        if (error != 0)
            return -error;
        open_.insert(wanted.fd);
        return wanted.fd;
    }
    void close(int fd) {
        open_.erase(fd);
        gpio.close(fd);
    }
    int setValues(int fd, std::uint64_t bits, std::uint64_t mask) {
        gpio_v2_line_values values{bits, mask};
        return call(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
    // The logical values of the lines in `mask`, or -errno.
    long long getValues(int fd, std::uint64_t mask) {
        gpio_v2_line_values values{0, mask};
        const int error = call(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
        return error != 0 ? -error : static_cast<long long>(values.bits);
    }

    TempConfig dir;
    FakeGpioChipDir chip{dir.root() / "chip"};
    StandIn& gpio = standIn();

  private:
    std::set<int> open_;
};

TEST_F(GpioStandIn, ARequestIsCheckedAsTheKernelChecksIt) {
    using Change = std::function<void(gpio_v2_line_request&)>;
    const struct {
        const char* what;
        Change change;
        int error;
    } rows[] = {
        {"as the port asks", [](auto&) {}, 0},
        {"no lines", [](auto& r) { r.num_lines = 0; }, EINVAL},
        {"more lines than a request holds", [](auto& r) { r.num_lines = 65; }, EINVAL},
        {"a line the chip lacks", [](auto& r) { r.offsets[2] = 58; }, EINVAL},
        // The kernel takes the lines one by one and finds the second one taken.
        {"a line twice", [](auto& r) { r.offsets[2] = 17; }, EBUSY},
        {"a reserved field of the request", [](auto& r) { r.padding[4] = 1; }, EINVAL},
        {"a reserved field of its config", [](auto& r) { r.config.padding[0] = 1; }, EINVAL},
        {"more attributes than a config holds", [](auto& r) { r.config.num_attrs = 11; }, EINVAL},
        {"an unknown flag", [](auto& r) { r.config.flags |= 1ULL << 20; }, EINVAL},
        {"USED, which only line info tells",
         [](auto& r) { r.config.flags |= GPIO_V2_LINE_FLAG_USED; }, EINVAL},
        {"input and output", [](auto& r) { r.config.flags |= Input; }, EINVAL},
        {"a bias with no direction",
         [](auto& r) { r.config.flags = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN; }, EINVAL},
        {"two biases",
         [](auto& r) { r.config.attrs[1].attr.flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN; }, EINVAL},
        {"bias off and a pull",
         [](auto& r) { r.config.attrs[1].attr.flags |= GPIO_V2_LINE_FLAG_BIAS_DISABLED; }, EINVAL},
        {"open drain on an input",
         [](auto& r) { r.config.attrs[1].attr.flags |= GPIO_V2_LINE_FLAG_OPEN_DRAIN; }, EINVAL},
        {"open drain and open source",
         [](auto& r) {
             r.config.flags |= GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
         },
         EINVAL},
        {"edges on an output", [](auto& r) { r.config.flags |= GPIO_V2_LINE_FLAG_EDGE_RISING; },
         EINVAL},
        {"a debounce on an output",
         [](auto& r) {
             addAttribute(r, GPIO_V2_LINE_ATTR_ID_DEBOUNCE, 0b001).attr.debounce_period_us = 10;
         },
         EINVAL},
        // Only the lines of the request count: an attribute for none of them changes nothing.
        {"a contradiction for no line of the request",
         [](auto& r) {
             addAttribute(r, GPIO_V2_LINE_ATTR_ID_FLAGS, 1ULL << 10).attr.flags = Input | Output;
         },
         0},
        // The first flags attribute naming a line is the line's.
        {"a contradiction after the line's own flags",
         [](auto& r) {
             addAttribute(r, GPIO_V2_LINE_ATTR_ID_FLAGS, 0b010).attr.flags = Input | Output;
         },
         0},
        {"a contradiction before them",
         [](auto& r) {
             r.config.attrs[3] = r.config.attrs[0];
             r.config.attrs[0].attr.flags = Input | Output;
             r.config.num_attrs = 4;
         },
         EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const FakeGpioChipDir fresh(dir.root() / ("case" + std::to_string(&row - rows)));
        ::setenv("DRAVOK_FAKE_GPIO", fresh.path().c_str(), 1);
        const int chipFd = openChip();
        ASSERT_GE(chipFd, 0) << std::strerror(errno);
        gpio_v2_line_request wanted = radioRequest();
        row.change(wanted);
        const int fd = request(chipFd, wanted);
        EXPECT_EQ(fd < 0 ? -fd : 0, row.error) << std::strerror(fd < 0 ? -fd : 0);
        if (row.error == 0) {
            EXPECT_EQ(fresh.events(), std::vector<std::string>{RadioRequested});
            close(fd);
        } else {
            // Refused, it took nothing: the lines are free for the request as the port asks.
            EXPECT_TRUE(fresh.events().empty());
            const int after = request(chipFd, radioRequest());
            EXPECT_GE(after, 0) << std::strerror(-after);
            close(after);
        }
        close(chipFd);
    }
}

TEST_F(GpioStandIn, LinesAreRequestedOnceAndHeldUntilTheRequestIsClosed) {
    const int chipFd = openChip();
    const int fd = request(chipFd, radioRequest());
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    // The kernel's request descriptors are close-on-exec: the guard the program starts must not
    // inherit the lines.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    gpio_v2_line_request again = radioRequest();
    again.num_lines = 1;
    EXPECT_EQ(request(chipFd, again), -EBUSY);
    gpio_v2_line_request other = radioRequest();
    other.offsets[0] = 18;
    other.num_lines = 1;
    const int second = request(chipFd, other);
    EXPECT_GE(second, 0) << "lines of no other request: " << std::strerror(-second);
    close(second);

    close(fd);
    const int later = request(chipFd, radioRequest());
    EXPECT_GE(later, 0) << std::strerror(-later);
    close(later);
    close(chipFd);
    EXPECT_EQ(chip.events(),
              (std::vector<std::string>{RadioRequested, "request 18=1", "release", "release",
                                        RadioRequested, "release", "close"}));

    // Held by another process, every line is.
    const auto held = chip.claim("gpio-keys");
    const int chipAgain = openChip();
    EXPECT_EQ(request(chipAgain, other), -EBUSY);
}

TEST_F(GpioStandIn, ValuesAreLogicalAndOnlyOutputsAreSet) {
    const int fd = request(openChip(), radioRequest());
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    const struct {
        std::uint64_t bits;
        std::uint64_t mask;
        int error;
        std::string logged;  // the set line, or nothing
    } rows[] = {
        // Line 6 is active-low: its value 1 is the low level.
        {0b010, 0b011, 0, "set 17=0 6=0"}, {0b001, 0b001, 0, "set 17=1"},
        {0b000, 0b010, 0, "set 6=1"},      {0b011, 0b000, EINVAL, ""},
        {0b011, 1ULL << 3, EINVAL, ""},  // no line of the request in the mask
        {0b000, 0b111, EPERM, ""},       // the input among them
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logged + " " + std::to_string(row.mask));
        const std::size_t before = chip.log().size();
        EXPECT_EQ(setValues(fd, row.bits, row.mask), row.error);
        const std::vector<std::string> log = chip.log();
        EXPECT_EQ(
            std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
            row.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.logged});
    }

    // Read back: the outputs' values as last set, the input's from its level.
    EXPECT_EQ(getValues(fd, 0b011), 0b001);
    EXPECT_EQ(getValues(fd, 0b100), 0b000) << "pulled up, nothing on it: high, not active";
    chip.busyLevel(false);
    EXPECT_EQ(getValues(fd, 0b100), 0b100) << "held low: active";
    EXPECT_EQ(getValues(fd, 0), -EINVAL);

    close(fd);
    EXPECT_EQ(setValues(fd, 0, 0b001), EBADF);
    EXPECT_EQ(getValues(fd, 0b100), -EBADF);
}

TEST_F(GpioStandIn, AnUnpluggedChipAnswersNoDeviceUntilItsDescriptorsAreClosed) {
    const int chipFd = openChip();
    const int fd = request(chipFd, radioRequest());
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    ASSERT_EQ(setValues(fd, 0, 0b011), 0);
    chip.unplugAfter(1);

    EXPECT_EQ(setValues(fd, 0, 0b011), ENODEV);
    EXPECT_EQ(getValues(fd, 0b100), -ENODEV);
    gpiochip_info info;
    EXPECT_EQ(call(chipFd, GPIO_GET_CHIPINFO_IOCTL, &info), ENODEV);
    EXPECT_EQ(request(chipFd, radioRequest()), -ENODEV);
    EXPECT_LT(openChip(), 0);
    EXPECT_EQ(errno, ENOENT);
    close(fd);
    close(chipFd);
    EXPECT_EQ(chip.events(), (std::vector<std::string>{RadioRequested, "release", "close"}));
}

TEST_F(GpioStandIn, LineInfoTellsNamesAndWhoHoldsALine) {
    const int chipFd = openChip();
    gpio_v2_line_request wanted = radioRequest();
    std::strcpy(wanted.consumer, "ptt");
    const int fd = request(chipFd, wanted);
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    const struct {
        std::uint32_t offset;
        bool padded;  // a reserved field set
        int error;
        std::string name;
        std::uint64_t flags;
        std::string consumer;
    } rows[] = {
        {17, false, 0, "GPIO17", GPIO_V2_LINE_FLAG_USED | Output, "ptt"},
        {5, false, 0, "GPIO5", GPIO_V2_LINE_FLAG_USED | Input | ActiveLow | PullUp, "ptt"},
        {18, false, 0, "GPIO18", Input, ""},
        {57, false, 0, "GPIO57", Input, ""},
        {58, false, EINVAL, "", 0, ""},
        {18, true, EINVAL, "", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        gpio_v2_line_info info;
        std::memset(&info, 0, sizeof info);
        info.offset = row.offset;
        info.padding[3] = row.padded ? 1 : 0;
        ASSERT_EQ(call(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info), row.error);
        if (row.error != 0)
            continue;
        EXPECT_EQ(std::string(info.name), row.name);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(std::string(info.consumer), row.consumer);
    }
    close(fd);

    // Another process's claim, by the name in it, on every line.
    const auto held = chip.claim("gpio-keys");
    gpio_v2_line_info info;
    std::memset(&info, 0, sizeof info);
    info.offset = 40;
    ASSERT_EQ(call(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info), 0);
    EXPECT_EQ(info.flags, GPIO_V2_LINE_FLAG_USED);
    EXPECT_EQ(std::string(info.consumer), "gpio-keys");
}

TEST_F(GpioStandIn, TheChipIsListedAndOpenedAsItsDeviceNode) {
    chip.chip("gpiochip4", "pinctrl-rp1", 54);
    auto listed = [&] {
        std::vector<std::string> names;
        DIR* dev = gpio.opendir("/dev");
        if (dev == nullptr)
            return names;
        while (const dirent* entry = ::readdir(dev))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dev);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"gpiochip4", "gpiomem", "null"}));

    const int fd = openChip("/dev/gpiochip4");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    gpiochip_info info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(call(fd, GPIO_GET_CHIPINFO_IOCTL, &info), 0);
    EXPECT_EQ(std::string(info.name), "gpiochip4");
    EXPECT_EQ(std::string(info.label), "pinctrl-rp1");
    EXPECT_EQ(info.lines, 54u);
    EXPECT_EQ(call(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &info), EINVAL) << "not a request";

    const struct {
        const char* what;
        std::function<void()> setUp;
        const char* path;
        int error;
    } refusals[] = {
        {"another chip", [] {}, "/dev/gpiochip0", ENOENT},
        {"absent", [&] { chip.absent(true); }, "/dev/gpiochip4", ENOENT},
        {"denied",
         [&] {
             chip.absent(false);
             chip.denied(true);
         },
         "/dev/gpiochip4", EACCES},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.what);
        row.setUp();
        EXPECT_LT(openChip(row.path), 0);
        EXPECT_EQ(errno, row.error);
    }
    // Denied, the node is still there to be listed; absent, it is not.
    EXPECT_EQ(listed(), (std::vector<std::string>{"gpiochip4", "gpiomem", "null"}));
    chip.absent(true);
    EXPECT_EQ(listed(), (std::vector<std::string>{"gpiomem", "null"}));
}

}  // namespace
