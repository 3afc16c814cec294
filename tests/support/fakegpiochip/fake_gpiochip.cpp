// A stand-in for the kernel's GPIO character device, put in front of the C library with
// LD_PRELOAD: one GPIO chip that exists as a directory of files, so the program's GPIO port can be
// run end to end without GPIO lines. It answers at the boundary the program's own code speaks
// (platform/GpioChardev.cpp): it takes over open(2) of /dev/gpiochip*, ioctl(2) and close(2) on
// the descriptors it hands out, and opendir("/dev"), and passes every other call on to the C
// library. A /dev/gpiochip* other than its chip does not open, so whatever machine runs the tests
// keeps its own chips out of them.
//
// It checks what the kernel checks (drivers/gpio/gpiolib-cdev.c) and fails as the kernel fails:
//
//   GPIO_GET_CHIPINFO_IOCTL     the chip's name, label and line count
//   GPIO_V2_GET_LINEINFO_IOCTL  reserved fields not zero, an offset the chip lacks: EINVAL. A line
//                               requested here or held by another process is USED, with the
//                               name it was requested under; a free line is an input.
//   GPIO_V2_GET_LINE_IOCTL      num_lines 0 or over 64, reserved fields of the request or its
//                               config not zero, over 10 attributes: EINVAL. Each line's flags
//                               (the first flags attribute whose mask has the line, else the
//                               config's): an unknown one (USED included), INPUT with OUTPUT,
//                               edges without INPUT, open-drain with open-source, either without
//                               OUTPUT, a bias with neither INPUT nor OUTPUT, two biases: EINVAL;
//                               EVENT_CLOCK_HTE: EOPNOTSUPP (a kernel without a timestamp
//                               engine); a debounce on a line without INPUT: EINVAL. Then line
//                               by line: an offset the chip lacks EINVAL, a line already
//                               requested (here, by another process, or earlier in the same
//                               request) EBUSY. Outputs come up at the first OUTPUT_VALUES
//                               attribute whose mask has them, else 0.
//   GPIO_V2_LINE_SET_VALUES_IOCTL  on a request: a line in the mask that is not an output:
//                               EPERM; no requested line in the mask: EINVAL.
//   GPIO_V2_LINE_GET_VALUES_IOCTL  no requested line in the mask: EINVAL. Outputs read back
//                               their value, inputs the level of the line.
//   anything else               EINVAL, as the kernel answers a command it does not know; the
//                               v1 ioctls, SET_CONFIG, edge events and debouncing (a request
//                               asking for edges or a debounce fails EOPNOTSUPP) are not
//                               emulated.
//
// Values are the kernel's: logical, the physical level XOR the line's ACTIVE_LOW. A null pointer
// is EFAULT, a chip unplugged ENODEV for every ioctl on its descriptors, and a descriptor closed
// is the C library's own (EBADF).
//
//   DRAVOK_FAKE_GPIO=DIR   the directory. The files in it, read afresh at every call:
//
//   chip          optional, "NAME LABEL LINES": the one chip, default "gpiochip0 pinctrl-bcm2711
//                 58". Its device is /dev/NAME; its lines are named GPIO0, GPIO1, ... as a
//                 Raspberry Pi's kernel names them.
//   dev/          kept by the stand-in: what opendir("/dev") lists instead of /dev, an entry per
//                 chip present and, as a Raspberry Pi's /dev has, gpiomem and null beside them.
//                 Each chip descriptor handed out is its entry opened.
//   log           written by the stand-in: one line per event, appended with one write(2), so a
//                 reader never sees half a line and several processes can share it.
//                   request O=ITEM O=ITEM ...   lines requested together, in request order. ITEM
//                                               is the physical level an output came up at (0 or
//                                               1), "in" for an input or "as-is" for a line
//                                               requested with neither, then ":low" for
//                                               ACTIVE_LOW, ":pull-up", ":pull-down" or
//                                               ":bias-off", ":open-drain" or ":open-source"
//                   set O1=V1 O2=V2 ...         one setting that reached the lines: the lines of
//                                               the mask, in request order, at their physical
//                                               levels
//                   release                     a request's descriptor closed
//                   close                       a chip's descriptor closed
//                 Nothing is logged for a call that failed.
//   busy-level    optional, 0 or 1: the physical level every input line reads. Without it an
//                 input reads its bias (1 pulled up, 0 otherwise), as a line with nothing
//                 connected.
//   absent        when present the chip is not there: opening it fails with ENOENT, and /dev
//                 does not list it.
//   denied        when present opening the chip fails with EACCES, as its device node's mode
//                 refuses a user outside the group gpio; /dev still lists it.
//   claim         the kernel's ownership of the lines, emulated: a request's descriptor is this
//                 file opened and locked (flock), and it holds the name the lines were requested
//                 under. The lock goes with the last descriptor of the requests of a process:
//                 closed, or the process dead. A request while another process holds it fails
//                 with EBUSY, and every line then shows as used by the name in the file: between
//                 processes the claim covers the whole chip, not line by line.
//   set-count     kept by the stand-in: the settings that reached the lines since the directory
//                 was made, over every process.
//   unplug-after  optional, N: once set-count has reached N the chip is unplugged. Every ioctl on
//                 its descriptors and its requests' fails with ENODEV; opening fails, and /dev
//                 lists, as for absent. Removing the file plugs it back in.
//   replugs       optional, N: the chip has come back N times. Each time it is a new device: the
//                 descriptors of the one before (the chip's and its requests') stay dead, every
//                 ioctl on them ENODEV, until they are closed, as the kernel's are once their chip
//                 has gone; and its claim is claim-N, which none of them holds. Removing
//                 unplug-after and counting one up here brings the chip back.
//
// Without DRAVOK_FAKE_GPIO the chip is absent (the first open says so on standard error), and
// opendir("/dev") lists the real /dev. Descriptors are known by number: one given up by another
// way than close(2) (dup2 over it, close_range) is not noticed.

// The checked inline open() that _FORTIFY_SOURCE puts into fcntl.h would clash with the one here.
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#define STANDIN extern "C" __attribute__((visibility("default")))

namespace {

// ---- the C library's own functions ----

template <typename Function>
Function nextOne(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using OpenChecked = int (*)(const char*, int);
using OpenAtChecked = int (*)(int, const char*, int);

struct Libc {
    Open open = nextOne<Open>("open");
    Open open64 = nextOne<Open>("open64");
    OpenAt openat = nextOne<OpenAt>("openat");
    OpenAt openat64 = nextOne<OpenAt>("openat64");
    OpenChecked open2 = nextOne<OpenChecked>("__open_2");
    OpenChecked open64_2 = nextOne<OpenChecked>("__open64_2");
    OpenAtChecked openat2 = nextOne<OpenAtChecked>("__openat_2");
    OpenAtChecked openat64_2 = nextOne<OpenAtChecked>("__openat64_2");
    int (*ioctl)(int, unsigned long, ...) = nextOne<int (*)(int, unsigned long, ...)>("ioctl");
    int (*close)(int) = nextOne<int (*)(int)>("close");
    DIR* (*opendir)(const char*) = nextOne<DIR* (*)(const char*)>("opendir");
};

const Libc& libc() {
    static const Libc functions;
    return functions;
}

// ---- the directory ----

std::string directory() {
    const char* dir = std::getenv("DRAVOK_FAKE_GPIO");
    return dir != nullptr ? dir : "";
}

std::string pathOf(const std::string& file) {
    return directory() + "/" + file;
}

bool exists(const std::string& file) {
    return !directory().empty() && ::access(pathOf(file).c_str(), F_OK) == 0;
}

std::optional<std::string> readText(const std::string& file) {
    if (directory().empty())
        return std::nullopt;
    std::ifstream in(pathOf(file));
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long> readNumber(const std::string& file) {
    const auto text = readText(file);
    if (!text)
        return std::nullopt;
    long value = 0;
    std::istringstream in(*text);
    if (!(in >> value))
        return std::nullopt;
    return value;
}

void logEvent(const std::string& event) {
    if (directory().empty())
        return;
    const int fd =
        libc().open(pathOf("log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line = event + "\n";
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    libc().close(fd);
}

struct ChipConfig {
    std::string name = "gpiochip0";
    std::string label = "pinctrl-bcm2711";
    unsigned lines = 58;
};

ChipConfig chipConfig() {
    ChipConfig config;
    if (const auto text = readText("chip")) {
        std::istringstream in(*text);
        ChipConfig parsed;
        if (in >> parsed.name >> parsed.label >> parsed.lines)
            config = parsed;
    }
    return config;
}

long setCount() {
    return readNumber("set-count").value_or(0);
}

bool unplugged() {
    const auto after = readNumber("unplug-after");
    return after && setCount() >= *after;
}

bool present() {
    return !directory().empty() && !exists("absent") && !unplugged();
}

long replugs() {
    return readNumber("replugs").value_or(0);
}

// The claim of the chip that is plugged in now.
std::string claimFile() {
    const long n = replugs();
    return n == 0 ? "claim" : "claim-" + std::to_string(n);
}

// dev/ as /dev would show it now: the chip's entry while the chip is present, beside the others.
void keepDevices() {
    namespace fs = std::filesystem;
    const fs::path dev = pathOf("dev");
    std::error_code ec;
    fs::create_directories(dev, ec);
    const std::string chip = chipConfig().name;
    for (const auto& entry : fs::directory_iterator(dev, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("gpiochip") && (name != chip || !present()))
            fs::remove(entry.path(), ec);
    }
    std::vector<std::string> names = {"gpiomem", "null"};
    if (present())
        names.push_back(chip);
    for (const std::string& name : names)
        if (!fs::exists(dev / name, ec))
            std::ofstream(dev / name).flush();
}

// ---- what this process holds ----

struct Line {
    std::uint32_t offset = 0;
    std::uint64_t flags = 0;
    bool value = false;  // an output's, logical
};

struct Request {
    int fd = -1;
    std::string consumer;
    std::vector<Line> lines;
};

// Recursive: the C++ library's own file calls made while it is held may come back through here.
struct Held {
    std::recursive_mutex mutex;
    std::vector<int> chips;  // chip descriptors handed out
    std::vector<Request> requests;
    std::map<int, long> plugging;  // the replugs count when each descriptor was handed out
};

// Never destroyed: a close(2) may come after static destructors have run.
Held& held() {
    static Held* state = new Held;
    return *state;
}

// How many descriptors of ours are open: while none are, close and ioctl look no further.
std::atomic<int> handedOut{0};

Request* requestOf(int fd) {
    for (Request& request : held().requests)
        if (request.fd == fd)
            return &request;
    return nullptr;
}

bool isChip(int fd) {
    const auto& chips = held().chips;
    return std::find(chips.begin(), chips.end(), fd) != chips.end();
}

const Line* ownLine(std::uint32_t offset, const Request** in = nullptr) {
    for (const Request& request : held().requests) {
        for (const Line& line : request.lines) {
            if (line.offset == offset) {
                if (in != nullptr)
                    *in = &request;
                return &line;
            }
        }
    }
    return nullptr;
}

// Another process holds the lines: the name it requested them under.
std::optional<std::string> heldElsewhere() {
    if (!held().requests.empty() || directory().empty())
        return std::nullopt;
    const int fd = libc().open(pathOf(claimFile()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    libc().close(fd);
    if (!locked)
        return std::nullopt;
    return readText(claimFile()).value_or("");
}

// A descriptor for a new request, holding the claim; -errno when it cannot be had. The
// process's later requests share the first one's lock.
int takeClaim(const std::string& consumer) {
    if (!held().requests.empty()) {
        const int fd = ::fcntl(held().requests.front().fd, F_DUPFD_CLOEXEC, 0);
        return fd >= 0 ? fd : -errno;
    }
    const int fd = libc().open(pathOf(claimFile()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        libc().close(fd);
        return -EBUSY;
    }
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::write(fd, consumer.data(), consumer.size());
    }
    return fd;
}

// ---- the kernel's checks ----

constexpr std::uint64_t DirectionFlags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t EdgeFlags = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr std::uint64_t DriveFlags = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr std::uint64_t BiasFlags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                                    GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                    GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr std::uint64_t ClockFlags =
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr std::uint64_t ValidFlags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | DirectionFlags | EdgeFlags | DriveFlags | BiasFlags | ClockFlags;

template <typename T, std::size_t N>
bool allZero(const T (&field)[N]) {
    return std::all_of(std::begin(field), std::end(field), [](T v) { return v == 0; });
}

bool has(std::uint64_t flags, std::uint64_t any) {
    return (flags & any) != 0;
}

// The flags of line `index`: the first flags attribute that names it, else the config's.
std::uint64_t flagsOf(const gpio_v2_line_config& config, unsigned index) {
    for (unsigned i = 0; i < config.num_attrs; ++i) {
        const auto& attribute = config.attrs[i];
        if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && has(attribute.mask, 1ULL << index))
            return attribute.attr.flags;
    }
    return config.flags;
}

bool outputValueOf(const gpio_v2_line_config& config, unsigned index) {
    for (unsigned i = 0; i < config.num_attrs; ++i) {
        const auto& attribute = config.attrs[i];
        if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            has(attribute.mask, 1ULL << index))
            return has(attribute.attr.values, 1ULL << index);
    }
    return false;
}

bool debounced(const gpio_v2_line_config& config, unsigned index) {
    for (unsigned i = 0; i < config.num_attrs; ++i) {
        const auto& attribute = config.attrs[i];
        if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE &&
            has(attribute.mask, 1ULL << index))
            return attribute.attr.debounce_period_us != 0;
    }
    return false;
}

// 0, or the -errno the kernel answers a line's flags with, in the kernel's order.
int checkFlags(std::uint64_t flags) {
    if (has(flags, ~ValidFlags))
        return -EINVAL;
    if (has(flags, GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE))
        return -EOPNOTSUPP;
    if ((flags & DirectionFlags) == DirectionFlags)
        return -EINVAL;
    if (has(flags, EdgeFlags) && !has(flags, GPIO_V2_LINE_FLAG_INPUT))
        return -EINVAL;
    if ((flags & DriveFlags) == DriveFlags)
        return -EINVAL;
    if (has(flags, DriveFlags) && !has(flags, GPIO_V2_LINE_FLAG_OUTPUT))
        return -EINVAL;
    if (has(flags, BiasFlags) && !has(flags, DirectionFlags))
        return -EINVAL;
    const std::uint64_t bias = flags & BiasFlags;
    if (bias != 0 && (bias & (bias - 1)) != 0)
        return -EINVAL;
    return 0;
}

// The physical level of a line: what an output drives, or what an input finds on it.
bool levelOf(const Line& line) {
    const bool activeLow = has(line.flags, GPIO_V2_LINE_FLAG_ACTIVE_LOW);
    if (has(line.flags, GPIO_V2_LINE_FLAG_OUTPUT))
        return line.value != activeLow;
    if (const auto level = readNumber("busy-level"))
        return *level != 0;
    return has(line.flags, GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
}

std::string itemOf(const Line& line) {
    std::string item = std::to_string(line.offset) + "=";
    if (has(line.flags, GPIO_V2_LINE_FLAG_OUTPUT)) {
        item += levelOf(line) ? "1" : "0";
    } else {
        item += has(line.flags, GPIO_V2_LINE_FLAG_INPUT) ? "in" : "as-is";
    }
    const std::pair<std::uint64_t, const char*> names[] = {
        {GPIO_V2_LINE_FLAG_ACTIVE_LOW, ":low"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, ":pull-up"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, ":pull-down"},
        {GPIO_V2_LINE_FLAG_BIAS_DISABLED, ":bias-off"},
        {GPIO_V2_LINE_FLAG_OPEN_DRAIN, ":open-drain"},
        {GPIO_V2_LINE_FLAG_OPEN_SOURCE, ":open-source"},
    };
    for (const auto& [flag, name] : names)
        if (has(line.flags, flag))
            item += name;
    return item;
}

template <std::size_t N>
void copyName(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// ---- the ioctls ----

int lineInfo(gpio_v2_line_info& info) {
    if (!allZero(info.padding))
        return -EINVAL;
    if (info.offset >= chipConfig().lines)
        return -EINVAL;
    const std::uint32_t offset = info.offset;
    std::memset(&info, 0, sizeof info);
    info.offset = offset;
    copyName(info.name, "GPIO" + std::to_string(offset));
    const Request* request = nullptr;
    if (const Line* line = ownLine(offset, &request)) {
        info.flags = GPIO_V2_LINE_FLAG_USED | line->flags;
        copyName(info.consumer, request->consumer);
    } else if (const auto other = heldElsewhere()) {
        info.flags = GPIO_V2_LINE_FLAG_USED;
        copyName(info.consumer, *other);
    } else {
        info.flags = GPIO_V2_LINE_FLAG_INPUT;
    }
    return 0;
}

int lineRequest(gpio_v2_line_request& wanted) {
    if (wanted.num_lines == 0 || wanted.num_lines > GPIO_V2_LINES_MAX)
        return -EINVAL;
    if (!allZero(wanted.padding))
        return -EINVAL;
    const gpio_v2_line_config& config = wanted.config;
    if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
        return -EINVAL;
    if (!allZero(config.padding))
        return -EINVAL;
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        const std::uint64_t flags = flagsOf(config, i);
        if (const int error = checkFlags(flags))
            return error;
        if (debounced(config, i) && !has(flags, GPIO_V2_LINE_FLAG_INPUT))
            return -EINVAL;
    }
    for (unsigned i = 0; i < wanted.num_lines; ++i)
        if (has(flagsOf(config, i), EdgeFlags) || debounced(config, i))
            return -EOPNOTSUPP;

    const unsigned lines = chipConfig().lines;
    const bool elsewhere = heldElsewhere().has_value();
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        const std::uint32_t offset = wanted.offsets[i];
        if (offset >= lines)
            return -EINVAL;
        const bool earlier =
            std::find(wanted.offsets, wanted.offsets + i, offset) != wanted.offsets + i;
        if (earlier || ownLine(offset) != nullptr || elsewhere)
            return -EBUSY;
    }

    Request request;
    const std::string consumer(wanted.consumer, ::strnlen(wanted.consumer, sizeof wanted.consumer));
    request.consumer = consumer.empty() ? "?" : consumer;  // as the kernel labels a nameless one
    std::string event = "request";
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        Line line{wanted.offsets[i], flagsOf(config, i), false};
        if (has(line.flags, GPIO_V2_LINE_FLAG_OUTPUT))
            line.value = outputValueOf(config, i);
        request.lines.push_back(line);
        event += " " + itemOf(line);
    }
    const int fd = takeClaim(request.consumer);
    if (fd < 0)
        return fd;
    request.fd = fd;
    held().plugging[fd] = replugs();
    held().requests.push_back(std::move(request));
    ++handedOut;
    wanted.fd = fd;
    logEvent(event);
    return 0;
}

int setValues(Request& request, const gpio_v2_line_values& values) {
    unsigned count = 0;
    for (std::size_t i = 0; i < request.lines.size(); ++i) {
        if (!has(values.mask, 1ULL << i))
            continue;
        if (!has(request.lines[i].flags, GPIO_V2_LINE_FLAG_OUTPUT))
            return -EPERM;
        ++count;
    }
    if (count == 0)
        return -EINVAL;
    std::string event = "set";
    for (std::size_t i = 0; i < request.lines.size(); ++i) {
        if (!has(values.mask, 1ULL << i))
            continue;
        Line& line = request.lines[i];
        line.value = has(values.bits, 1ULL << i);
        event += " " + std::to_string(line.offset) + "=" + (levelOf(line) ? "1" : "0");
    }
    const long sets = setCount() + 1;  // read before the file is truncated for the new count
    std::ofstream(pathOf("set-count"), std::ios::trunc) << sets << "\n";
    logEvent(event);
    return 0;
}

int getValues(const Request& request, gpio_v2_line_values& values) {
    std::uint64_t bits = 0;
    unsigned count = 0;
    for (std::size_t i = 0; i < request.lines.size(); ++i) {
        if (!has(values.mask, 1ULL << i))
            continue;
        const Line& line = request.lines[i];
        if (levelOf(line) != has(line.flags, GPIO_V2_LINE_FLAG_ACTIVE_LOW))
            bits |= 1ULL << i;
        ++count;
    }
    if (count == 0)
        return -EINVAL;
    values.bits = bits;
    return 0;
}

// A structure the caller passed, copied in and, where the kernel writes it, back out.
template <typename T, typename Call>
int withCopy(void* argument, Call call) {
    if (argument == nullptr)
        return -EFAULT;
    T copy;
    std::memcpy(&copy, argument, sizeof copy);
    const int result = call(copy);
    if (result == 0)
        std::memcpy(argument, &copy, sizeof copy);
    return result;
}

// A descriptor of a chip that went away, whether or not another has come back since.
bool stale(int fd) {
    const auto at = held().plugging.find(fd);
    return unplugged() || (at != held().plugging.end() && at->second != replugs());
}

int chipIoctl(int fd, unsigned long command, void* argument) {
    if (stale(fd))
        return -ENODEV;
    switch (command) {
        case GPIO_GET_CHIPINFO_IOCTL:
            return withCopy<gpiochip_info>(argument, [](gpiochip_info& info) {
                const ChipConfig config = chipConfig();
                std::memset(&info, 0, sizeof info);
                copyName(info.name, config.name);
                copyName(info.label, config.label);
                info.lines = config.lines;
                return 0;
            });
        case GPIO_V2_GET_LINEINFO_IOCTL:
            return withCopy<gpio_v2_line_info>(argument, lineInfo);
        case GPIO_V2_GET_LINE_IOCTL:
            return withCopy<gpio_v2_line_request>(argument, lineRequest);
        default:
            return -EINVAL;
    }
}

int requestIoctl(Request& request, unsigned long command, void* argument) {
    if (stale(request.fd))
        return -ENODEV;
    switch (command) {
        case GPIO_V2_LINE_SET_VALUES_IOCTL:
            return withCopy<gpio_v2_line_values>(
                argument, [&](gpio_v2_line_values& values) { return setValues(request, values); });
        case GPIO_V2_LINE_GET_VALUES_IOCTL:
            return withCopy<gpio_v2_line_values>(
                argument, [&](gpio_v2_line_values& values) { return getValues(request, values); });
        default:
            return -EINVAL;
    }
}

// ---- opening ----

bool isChipPath(const char* path) {
    return std::strncmp(path, "/dev/gpiochip", 13) == 0;
}

int openChip(const char* path, int flags) {
    if (directory().empty()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            std::fputs("fake gpiochip: DRAVOK_FAKE_GPIO is not set; there is no chip\n", stderr);
        errno = ENOENT;
        return -1;
    }
    const std::lock_guard<std::recursive_mutex> lock(held().mutex);
    const ChipConfig config = chipConfig();
    if (std::string(path) != "/dev/" + config.name || !present()) {
        errno = ENOENT;
        return -1;
    }
    if (exists("denied")) {
        errno = EACCES;
        return -1;
    }
    keepDevices();
    const int fd =
        libc().open(pathOf("dev/" + config.name).c_str(), O_RDONLY | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    held().chips.push_back(fd);
    held().plugging[fd] = replugs();
    ++handedOut;
    return fd;
}

int result(int value) {
    if (value < 0) {
        errno = -value;
        return -1;
    }
    return 0;
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

}  // namespace

// ---- what the program calls ----

// Says that the stand-in is loaded: the probe looks for it before it drives anything.
STANDIN int dravok_fake_gpiochip() {
    return 1;
}

STANDIN int open(const char* path, int flags, ...) {
    if (isChipPath(path))
        return openChip(path, flags);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return libc().open(path, flags, mode);
}

STANDIN int open64(const char* path, int flags, ...) {
    if (isChipPath(path))
        return openChip(path, flags);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return libc().open64(path, flags, mode);
}

STANDIN int openat(int dir, const char* path, int flags, ...) {
    if (isChipPath(path))
        return openChip(path, flags);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return libc().openat(dir, path, flags, mode);
}

STANDIN int openat64(int dir, const char* path, int flags, ...) {
    if (isChipPath(path))
        return openChip(path, flags);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return libc().openat64(dir, path, flags, mode);
}

// The checked forms a build with _FORTIFY_SOURCE calls.
STANDIN int __open_2(const char* path, int flags) {
    return isChipPath(path) ? openChip(path, flags) : libc().open2(path, flags);
}

STANDIN int __open64_2(const char* path, int flags) {
    return isChipPath(path) ? openChip(path, flags) : libc().open64_2(path, flags);
}

STANDIN int __openat_2(int dir, const char* path, int flags) {
    return isChipPath(path) ? openChip(path, flags) : libc().openat2(dir, path, flags);
}

STANDIN int __openat64_2(int dir, const char* path, int flags) {
    return isChipPath(path) ? openChip(path, flags) : libc().openat64_2(dir, path, flags);
}

STANDIN DIR* opendir(const char* name) {
    if ((std::strcmp(name, "/dev") == 0 || std::strcmp(name, "/dev/") == 0) &&
        !directory().empty()) {
        {
            const std::lock_guard<std::recursive_mutex> lock(held().mutex);
            keepDevices();
        }
        return libc().opendir(pathOf("dev").c_str());
    }
    return libc().opendir(name);
}

STANDIN int ioctl(int fd, unsigned long command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (handedOut.load() > 0) {
        const std::lock_guard<std::recursive_mutex> lock(held().mutex);
        if (isChip(fd))
            return result(chipIoctl(fd, command, argument));
        if (Request* request = requestOf(fd))
            return result(requestIoctl(*request, command, argument));
    }
    // A GPIO ioctl on anything else (a closed request, /dev/null): answered as the kernel
    // answers it, a descriptor that is not open with EBADF and any device that is no GPIO chip
    // with ENOTTY. Said here rather than left to the kernel, so that it holds under qemu-user
    // too, which answers ioctls it does not know with ENOSYS.
    if (_IOC_TYPE(command) == 0xB4) {
        if (::fcntl(fd, F_GETFD) < 0)
            return result(-EBADF);
        return result(-ENOTTY);
    }
    return libc().ioctl(fd, command, argument);
}

STANDIN int close(int fd) {
    if (handedOut.load() == 0)
        return libc().close(fd);
    const std::lock_guard<std::recursive_mutex> lock(held().mutex);
    auto& chips = held().chips;
    auto& requests = held().requests;
    const auto chip = std::find(chips.begin(), chips.end(), fd);
    const auto request = std::find_if(requests.begin(), requests.end(),
                                      [fd](const Request& r) { return r.fd == fd; });
    // Closed first, so that by the time the log says so the claim is gone.
    const int closed = libc().close(fd);
    const int error = errno;
    held().plugging.erase(fd);
    if (chip != chips.end()) {
        chips.erase(chip);
        --handedOut;
        logEvent("close");
    } else if (request != requests.end()) {
        requests.erase(request);
        --handedOut;
        logEvent("release");
    }
    errno = error;
    return closed;
}
