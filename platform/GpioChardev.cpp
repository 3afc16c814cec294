// GpioLines over the kernel's GPIO character device, uAPI v2 (linux/gpio.h, every kernel since
// 5.10): why directly and not through libgpiod is in GpioLines.h.
//
// Every call here is one system call. The chips are the entries gpiochipN of /dev (opendir,
// readdir); opening one is open(2) and GPIO_GET_CHIPINFO_IOCTL for its name, label and line
// count; a line's name and user are GPIO_V2_GET_LINEINFO_IOCTL. The radio's lines are one
// GPIO_V2_GET_LINE_IOCTL, which gives a file descriptor of its own for the request: the lines'
// flags and the outputs' first values go in it, so the outputs come up at them. A setting of all
// the outputs is one GPIO_V2_LINE_SET_VALUES_IOCTL on that descriptor, a read of the busy line
// one GPIO_V2_LINE_GET_VALUES_IOCTL; closing it gives the lines back.
//
// The kernel refuses a request whose reserved fields are not zero (EINVAL), so every structure
// handed to it is zeroed whole before it is filled in.
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "GpioLines.h"

namespace {

// The name our requests carry: gpioinfo shows it as the consumer of the lines.
constexpr const char* Consumer = "dravok";
constexpr const char* DeviceDirectory = "/dev";
constexpr const char* ChipPrefix = "gpiochip";

[[noreturn]] void fail() {
    throw GpioFault(errno != 0 ? errno : EIO);
}

// The text of one of the kernel's fixed-size name fields, which need not end in a NUL.
std::string text(const char* field, std::size_t size) {
    return std::string(field, ::strnlen(field, size));
}

bool isChipName(const char* name) {
    const std::size_t prefix = std::strlen(ChipPrefix);
    if (std::strncmp(name, ChipPrefix, prefix) != 0 || name[prefix] == '\0')
        return false;
    for (const char* c = name + prefix; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

std::uint64_t flagsOf(const GpioLineConfig& line) {
    std::uint64_t flags = line.direction == GpioDirection::Output ? GPIO_V2_LINE_FLAG_OUTPUT
                                                                  : GPIO_V2_LINE_FLAG_INPUT;
    if (line.activeLow)
        flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    switch (line.bias) {
        case GpioBias::AsIs:
            break;
        case GpioBias::PullUp:
            flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
            break;
        case GpioBias::PullDown:
            flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
            break;
    }
    return flags;
}

// The value the kernel speaks of, active or not, for a physical level of a line.
bool logical(const GpioLineConfig& line, bool level) {
    return level != line.activeLow;
}

// The request for `lines`, as GPIO_V2_GET_LINE_IOCTL takes it. The flags most lines share are
// the request's own; each other set of flags is an attribute naming its lines by a mask of
// their indices in the request, and the outputs' first values one more. Raises GpioFault
// (EINVAL) for what no request can carry.
gpio_v2_line_request requestFor(std::span<const GpioLineConfig> lines) {
    if (lines.empty() || lines.size() > GPIO_V2_LINES_MAX)
        throw GpioFault(EINVAL);
    gpio_v2_line_request request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.consumer, Consumer, std::strlen(Consumer));
    request.num_lines = static_cast<std::uint32_t>(lines.size());

    std::vector<std::uint64_t> flags;
    std::uint64_t outputs = 0;
    std::uint64_t values = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].offset < 0)
            throw GpioFault(EINVAL);
        request.offsets[i] = static_cast<std::uint32_t>(lines[i].offset);
        flags.push_back(flagsOf(lines[i]));
        if (lines[i].direction == GpioDirection::Output) {
            outputs |= std::uint64_t{1} << i;
            if (logical(lines[i], lines[i].level != 0))
                values |= std::uint64_t{1} << i;
        }
    }

    gpio_v2_line_config& config = request.config;
    config.flags = *std::max_element(flags.begin(), flags.end(), [&](auto a, auto b) {
        return std::count(flags.begin(), flags.end(), a) <
               std::count(flags.begin(), flags.end(), b);
    });
    auto add = [&](std::uint32_t id, std::uint64_t value, std::uint64_t mask) {
        if (config.num_attrs == GPIO_V2_LINE_NUM_ATTRS_MAX)
            throw GpioFault(EINVAL);
        gpio_v2_line_config_attribute& attribute = config.attrs[config.num_attrs++];
        attribute.attr.id = id;
        if (id == GPIO_V2_LINE_ATTR_ID_FLAGS) {
            attribute.attr.flags = value;
        } else {
            attribute.attr.values = value;
        }
        attribute.mask = mask;
    };
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == config.flags || (covered & (std::uint64_t{1} << i)) != 0)
            continue;
        std::uint64_t mask = 0;
        for (std::size_t j = i; j < flags.size(); ++j)
            if (flags[j] == flags[i])
                mask |= std::uint64_t{1} << j;
        add(GPIO_V2_LINE_ATTR_ID_FLAGS, flags[i], mask);
        covered |= mask;
    }
    if (outputs != 0)
        add(GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES, values, outputs);
    return request;
}

class ChardevChip final : public GpioChip {
  public:
    ChardevChip(int fd, const gpiochip_info& info)
        : fd_(fd),
          name_(text(info.name, sizeof info.name)),
          label_(text(info.label, sizeof info.label)),
          lines_(static_cast<int>(info.lines)) {}
    ~ChardevChip() override {
        release();
        ::close(fd_);
    }
    ChardevChip(const ChardevChip&) = delete;
    ChardevChip& operator=(const ChardevChip&) = delete;

    std::string name() const override { return name_; }
    std::string label() const override { return label_; }
    int lineCount() const override { return lines_; }

    std::string lineName(int offset) override {
        gpio_v2_line_info info;
        return lineInfo(offset, info) ? text(info.name, sizeof info.name) : "";
    }
    GpioLineUse lineUse(int offset) override {
        // Asked afresh: who holds the line now.
        gpio_v2_line_info info;
        if (!lineInfo(offset, info))
            return {};
        return {(info.flags & GPIO_V2_LINE_FLAG_USED) != 0,
                text(info.consumer, sizeof info.consumer)};
    }

    void request(std::span<const GpioLineConfig> lines) override {
        if (requestFd_ >= 0)
            throw GpioFault(EINVAL);
        gpio_v2_line_request request = requestFor(lines);
        if (::ioctl(fd_, GPIO_V2_GET_LINE_IOCTL, &request) < 0)
            fail();
        requestFd_ = request.fd;
        requested_.assign(lines.begin(), lines.end());
    }

    void setOutputs(std::span<const int> levels) override {
        if (requestFd_ < 0)
            throw GpioFault(EINVAL);
        gpio_v2_line_values values;
        std::memset(&values, 0, sizeof values);
        std::size_t next = 0;
        for (std::size_t i = 0; i < requested_.size(); ++i) {
            if (requested_[i].direction != GpioDirection::Output)
                continue;
            if (next == levels.size())
                throw GpioFault(EINVAL);
            values.mask |= std::uint64_t{1} << i;
            if (logical(requested_[i], levels[next++] != 0))
                values.bits |= std::uint64_t{1} << i;
        }
        if (next != levels.size())
            throw GpioFault(EINVAL);
        if (::ioctl(requestFd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0)
            fail();
    }

    bool readInput() override {
        const auto input = std::find_if(requested_.begin(), requested_.end(), [](const auto& l) {
            return l.direction == GpioDirection::Input;
        });
        if (requestFd_ < 0 || input == requested_.end())
            throw GpioFault(EINVAL);
        const std::uint64_t bit = std::uint64_t{1}
                                  << static_cast<unsigned>(input - requested_.begin());
        gpio_v2_line_values values;
        std::memset(&values, 0, sizeof values);
        values.mask = bit;
        if (::ioctl(requestFd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
            fail();
        // The kernel answers with the logical value; the level is what the port reads.
        return logical(*input, (values.bits & bit) != 0);
    }

    std::vector<int> readLines() override {
        if (requestFd_ < 0)
            throw GpioFault(EINVAL);
        gpio_v2_line_values values;
        std::memset(&values, 0, sizeof values);
        for (std::size_t i = 0; i < requested_.size(); ++i) values.mask |= std::uint64_t{1} << i;
        if (::ioctl(requestFd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
            fail();
        std::vector<int> levels;
        for (std::size_t i = 0; i < requested_.size(); ++i)
            levels.push_back(logical(requested_[i], (values.bits & (std::uint64_t{1} << i)) != 0));
        return levels;
    }

    void release() noexcept override {
        // The request's descriptor is the kernel's hold on the lines: closing it lets them go.
        if (requestFd_ >= 0) {
            ::close(requestFd_);
            requestFd_ = -1;
        }
        requested_.clear();
    }

  private:
    bool lineInfo(int offset, gpio_v2_line_info& info) const {
        std::memset(&info, 0, sizeof info);
        if (offset < 0)
            return false;
        info.offset = static_cast<std::uint32_t>(offset);
        return ::ioctl(fd_, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
    }

    int fd_;
    std::string name_;
    std::string label_;
    int lines_;
    int requestFd_ = -1;                     // the request's descriptor while lines are held
    std::vector<GpioLineConfig> requested_;  // its lines, in request order
};

class ChardevLines final : public GpioLines {
  public:
    std::vector<std::string> chipNames() override {
        DIR* dir = ::opendir(DeviceDirectory);
        if (dir == nullptr)
            fail();
        std::vector<std::string> names;
        int error = 0;
        for (;;) {
            errno = 0;  // readdir's end of the directory and its failure differ only by errno
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            if (isChipName(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        if (error != 0)
            throw GpioFault(error);
        // By number: gpiochip10 after gpiochip9. The digits are all there is after the prefix,
        // so the shorter is the smaller.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return names;
    }

    std::unique_ptr<GpioChip> openChip(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            fail();
        gpiochip_info info;
        std::memset(&info, 0, sizeof info);
        // Anything that is not a GPIO chip answers ENOTTY.
        if (::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
            const int error = errno;
            ::close(fd);
            throw GpioFault(error);
        }
        try {
            return std::make_unique<ChardevChip>(fd, info);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
};

}  // namespace

std::unique_ptr<GpioLines> systemGpioLines() {
    return std::make_unique<ChardevLines>();
}
