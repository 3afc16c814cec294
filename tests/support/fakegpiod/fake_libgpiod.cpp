// A stand-in for libgpiod 1.6, put in front of it with LD_PRELOAD: one GPIO chip that exists as a
// directory of files, so the program's GPIO port can be run end to end without GPIO lines. It
// defines the libgpiod functions the port calls (platform/GpioLinesV1.cpp) and carries the
// soname libgpiod.so.2, so the program's dlopen of the library takes this one and the real
// library is not loaded at all: a function missing here fails loudly instead of reaching /dev.
//
//   DRAVOK_FAKE_GPIO=DIR   the directory. The files in it, read afresh at every call:
//
//   chip          optional, "NAME LABEL LINES": the one chip, default "gpiochip0 pinctrl-bcm2711
//                 58". Its device is /dev/NAME; its lines are named GPIO0, GPIO1, ... as a
//                 Raspberry Pi's kernel names them.
//   log           written by the stand-in: one line per event, appended with one write(2), so a
//                 reader never sees half a line and several processes can share it.
//                   request-output O1 O2 ... V1 V2 ...  output lines requested together, and the
//                                                        levels they came up at (request order)
//                   request-input O BIAS                 an input line; BIAS is pull-up,
//                                                        pull-down, disable or as-is
//                   set O1=V1 O2=V2 ...                  one bulk set that reached the lines:
//                                                        every line of the set, in its order
//                   release                              a request given back (also at close)
//                   close                                the chip closed
//                 Nothing is logged for a call that failed.
//   busy-level    optional, 0 or 1: the level every input line reads. Without it an input reads
//                 its bias (1 pulled up, 0 pulled down), as a line with nothing connected.
//   absent        when present the chip is not there: opening fails with ENOENT, and listing the
//                 chips finds none.
//   denied        when present opening and listing fail with EACCES.
//   claim         the kernel's ownership of the lines, emulated: a process with lines requested
//                 holds an flock on this file, which holds its consumer name, from its first
//                 request to its last release, its close or its death. A request while another
//                 holds it (another process, or another open of the file) fails with EBUSY, and
//                 every line then shows as used by the name in the file. The claim covers the
//                 whole chip, not line by line.
//   set-count     kept by the stand-in: the sets that reached the lines since the directory was
//                 made, over every process.
//   unplug-after  optional, N: once set-count has reached N the chip is unplugged. Sets, reads and
//                 line requests fail with ENODEV; opening and listing fail as for absent.
//                 Removing the file plugs it back in.
//
// Without DRAVOK_FAKE_GPIO the chip is absent, and the first call says so on standard error.

#include <fcntl.h>
#include <gpiod.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct gpiod_line {
    unsigned offset = 0;
    std::string name;
    int request = 0;  // the request holding the line, 0 when free
    bool output = false;
    int bias = 0;   // GPIOD_LINE_REQUEST_FLAG_BIAS_* of its request
    int value = 0;  // last level set, for an output
    std::string consumer;
};

struct gpiod_chip {
    std::string name;
    std::string label;
    std::vector<std::unique_ptr<gpiod_line>> lines;
};

struct gpiod_chip_iter {
    std::vector<gpiod_chip*> chips;
    std::size_t next = 0;
};

namespace {

// ---- the directory ----

std::string directory() {
    const char* dir = std::getenv("DRAVOK_FAKE_GPIO");
    if (dir == nullptr || *dir == '\0') {
        static bool said = false;
        if (!said) {
            std::fputs("fake libgpiod: DRAVOK_FAKE_GPIO is not set; there is no chip\n", stderr);
            said = true;
        }
        return {};
    }
    return dir;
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
    const int fd = ::open(pathOf("log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line = event + "\n";
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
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

// The errno opening the chip fails with, 0 when it opens.
int openError() {
    if (directory().empty())
        return ENOENT;
    if (exists("denied"))
        return EACCES;
    if (exists("absent") || unplugged())
        return ENOENT;
    return 0;
}

int fail(int error) {
    errno = error;
    return -1;
}

// ---- the claim ----

int claimFd = -1;      // held while this process has lines requested
int requestsHeld = 0;  // requests not yet given back
int lastRequest = 0;

bool takeClaim(const char* consumer) {
    if (claimFd >= 0)
        return true;
    const int fd = ::open(pathOf("claim").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EBUSY;
        return false;
    }
    const std::string name = consumer != nullptr ? consumer : "";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::write(fd, name.data(), name.size());
    }
    claimFd = fd;
    return true;
}

void dropClaim() {
    if (requestsHeld == 0 && claimFd >= 0) {
        ::close(claimFd);
        claimFd = -1;
    }
}

// Someone else holds the lines: the name they requested them under.
std::optional<std::string> heldElsewhere() {
    if (claimFd >= 0 || directory().empty())
        return std::nullopt;
    const int fd = ::open(pathOf("claim").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return std::nullopt;
    return readText("claim").value_or("");
}

const char* biasName(int flags) {
    if ((flags & GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP) != 0)
        return "pull-up";
    if ((flags & GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN) != 0)
        return "pull-down";
    if ((flags & GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE) != 0)
        return "disable";
    return "as-is";
}

void releaseLines(gpiod_line* const* lines, unsigned count) {
    std::set<int> requests;
    for (unsigned i = 0; i < count; ++i) {
        if (lines[i]->request != 0)
            requests.insert(lines[i]->request);
        lines[i]->request = 0;
    }
    if (requests.empty())
        return;
    requestsHeld -= static_cast<int>(requests.size());
    logEvent("release");
    dropClaim();
}

std::vector<gpiod_line*> requestedLines(gpiod_chip* chip) {
    std::vector<gpiod_line*> held;
    for (const auto& line : chip->lines)
        if (line && line->request != 0)
            held.push_back(line.get());
    return held;
}

}  // namespace

// ---- chips ----

gpiod_chip* gpiod_chip_open(const char* path) {
    const ChipConfig config = chipConfig();
    if (const int error = openError()) {
        errno = error;
        return nullptr;
    }
    if (path == nullptr || std::string(path) != "/dev/" + config.name) {
        errno = ENOENT;
        return nullptr;
    }
    auto* chip = new gpiod_chip;
    chip->name = config.name;
    chip->label = config.label;
    chip->lines.resize(config.lines);
    return chip;
}

void gpiod_chip_close(gpiod_chip* chip) {
    if (chip == nullptr)
        return;
    // Each request of the chip given back on its own, as the library does.
    std::vector<gpiod_line*> held = requestedLines(chip);
    while (!held.empty()) {
        const int request = held.front()->request;
        std::vector<gpiod_line*> same;
        for (gpiod_line* line : held)
            if (line->request == request)
                same.push_back(line);
        releaseLines(same.data(), static_cast<unsigned>(same.size()));
        held = requestedLines(chip);
    }
    logEvent("close");
    delete chip;
}

const char* gpiod_chip_name(gpiod_chip* chip) {
    return chip->name.c_str();
}

const char* gpiod_chip_label(gpiod_chip* chip) {
    return chip->label.c_str();
}

unsigned int gpiod_chip_num_lines(gpiod_chip* chip) {
    return static_cast<unsigned>(chip->lines.size());
}

gpiod_line* gpiod_chip_get_line(gpiod_chip* chip, unsigned int offset) {
    if (offset >= chip->lines.size()) {
        errno = EINVAL;
        return nullptr;
    }
    // The line's info is an ioctl on the chip: it fails once the chip is gone.
    if (unplugged()) {
        errno = ENODEV;
        return nullptr;
    }
    auto& line = chip->lines[offset];
    if (!line) {
        line = std::make_unique<gpiod_line>();
        line->offset = offset;
        line->name = "GPIO" + std::to_string(offset);
    }
    return line.get();
}

gpiod_chip_iter* gpiod_chip_iter_new(void) {
    const int error = openError();
    if (error == EACCES) {
        errno = error;
        return nullptr;
    }
    auto* iter = new gpiod_chip_iter;
    if (error == 0) {
        if (gpiod_chip* chip = gpiod_chip_open(("/dev/" + chipConfig().name).c_str()))
            iter->chips.push_back(chip);
    }
    return iter;
}

gpiod_chip* gpiod_chip_iter_next_noclose(gpiod_chip_iter* iter) {
    return iter->next < iter->chips.size() ? iter->chips[iter->next++] : nullptr;
}

void gpiod_chip_iter_free_noclose(gpiod_chip_iter* iter) {
    // The chips not handed out yet are closed; those handed out are the caller's.
    for (std::size_t i = iter->next; i < iter->chips.size(); ++i) gpiod_chip_close(iter->chips[i]);
    delete iter;
}

// ---- lines ----

const char* gpiod_line_name(gpiod_line* line) {
    return line->name.c_str();
}

const char* gpiod_line_consumer(gpiod_line* line) {
    if (line->request == 0) {
        const auto other = heldElsewhere();
        if (!other)
            return nullptr;
        line->consumer = *other;
    }
    return line->consumer.empty() ? nullptr : line->consumer.c_str();
}

bool gpiod_line_is_used(gpiod_line* line) {
    return line->request != 0 || heldElsewhere().has_value();
}

int gpiod_line_request_bulk(gpiod_line_bulk* bulk, const gpiod_line_request_config* config,
                            const int* default_vals) {
    if (bulk == nullptr || config == nullptr || bulk->num_lines == 0)
        return fail(EINVAL);
    const int type = config->request_type;
    if (type != GPIOD_LINE_REQUEST_DIRECTION_OUTPUT && type != GPIOD_LINE_REQUEST_DIRECTION_INPUT &&
        type != GPIOD_LINE_REQUEST_DIRECTION_AS_IS)
        return fail(EINVAL);  // edge events are not emulated
    if (unplugged())
        return fail(ENODEV);
    for (unsigned i = 0; i < bulk->num_lines; ++i)
        if (bulk->lines[i]->request != 0)
            return fail(EBUSY);
    if (!takeClaim(config->consumer))
        return -1;

    const bool output = type == GPIOD_LINE_REQUEST_DIRECTION_OUTPUT;
    const int request = ++lastRequest;
    ++requestsHeld;
    std::string offsets;
    std::string values;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        gpiod_line* line = bulk->lines[i];
        line->request = request;
        line->output = output;
        line->bias = config->flags;
        line->value = output && default_vals != nullptr && default_vals[i] != 0 ? 1 : 0;
        line->consumer = config->consumer != nullptr ? config->consumer : "";
        offsets += " " + std::to_string(line->offset);
        values += " " + std::to_string(line->value);
    }
    logEvent(output ? "request-output" + offsets + values
                    : "request-input" + offsets + " " + biasName(config->flags));
    return 0;
}

int gpiod_line_request(gpiod_line* line, const gpiod_line_request_config* config, int default_val) {
    gpiod_line_bulk bulk;
    gpiod_line_bulk_init(&bulk);
    gpiod_line_bulk_add(&bulk, line);
    return gpiod_line_request_bulk(&bulk, config, &default_val);
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* values) {
    if (bulk == nullptr || bulk->num_lines == 0)
        return fail(EINVAL);
    for (unsigned i = 0; i < bulk->num_lines; ++i)
        if (bulk->lines[i]->request == 0 || !bulk->lines[i]->output)
            return fail(EPERM);
    if (unplugged())
        return fail(ENODEV);
    std::string event = "set";
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        gpiod_line* line = bulk->lines[i];
        line->value = values != nullptr && values[i] != 0 ? 1 : 0;
        event += " " + std::to_string(line->offset) + "=" + std::to_string(line->value);
    }
    const long count = setCount() + 1;  // read before the file is truncated for the new count
    std::ofstream(pathOf("set-count"), std::ios::trunc) << count << "\n";
    logEvent(event);
    return 0;
}

int gpiod_line_get_value(gpiod_line* line) {
    if (line->request == 0)
        return fail(EPERM);
    if (unplugged())
        return fail(ENODEV);
    if (line->output)
        return line->value;
    if (const auto level = readNumber("busy-level"))
        return *level != 0 ? 1 : 0;
    return (line->bias & GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP) != 0 ? 1 : 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    if (bulk != nullptr)
        releaseLines(bulk->lines, bulk->num_lines);
}

void gpiod_line_release(gpiod_line* line) {
    releaseLines(&line, 1);
}
