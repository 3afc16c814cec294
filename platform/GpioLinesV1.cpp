// GpioLines over libgpiod 1.6 (Debian 12's libgpiod2; the v1 API of /usr/include/gpiod.h).
//
// The library is loaded with dlopen when a GPIO port first opens, so the panel on a parallel
// port or the virtual radio never loads it and the package does not depend on it. Every
// function is then looked up in the process's global scope (RTLD_DEFAULT) rather than in the
// library's handle: a stand-in put in front with LD_PRELOAD (the tests' fake chip) answers
// instead of the real library, as it would for a program linked against it.
//
// Each call here is one ioctl on the chip or on a line handle: opening a chip asks for its
// info, gpiod_chip_get_line for the line's info, a bulk request is GPIO_GET_LINEHANDLE_IOCTL with
// the default values in it (the lines come up at them), a bulk set is
// GPIOHANDLE_SET_LINE_VALUES_IOCTL, a read GPIOHANDLE_GET_LINE_VALUES_IOCTL.
#include <dlfcn.h>
#include <gpiod.h>

#include <cerrno>

#include "Error.h"
#include "GpioLines.h"

#ifndef GPIOD_LINE_BULK_MAX_LINES
#error "These are libgpiod 2.x headers; this adapter speaks libgpiod 1.x (see GpioLines.h)"
#endif

namespace {

// The soname of libgpiod 1.x; libgpiod 2.x is libgpiod.so.3.
constexpr const char* Library = "libgpiod.so.2";
// The name our requests carry: gpioinfo shows it as the consumer of the lines.
constexpr const char* Consumer = "dravok";

// Every libgpiod function this file calls, looked up once.
#define DRAVOK_GPIOD_FUNCTIONS(X)   \
    X(gpiod_chip_iter_new)          \
    X(gpiod_chip_iter_next_noclose) \
    X(gpiod_chip_iter_free_noclose) \
    X(gpiod_chip_open)              \
    X(gpiod_chip_close)             \
    X(gpiod_chip_name)              \
    X(gpiod_chip_label)             \
    X(gpiod_chip_num_lines)         \
    X(gpiod_chip_get_line)          \
    X(gpiod_line_name)              \
    X(gpiod_line_consumer)          \
    X(gpiod_line_is_used)           \
    X(gpiod_line_request_bulk)      \
    X(gpiod_line_request)           \
    X(gpiod_line_set_value_bulk)    \
    X(gpiod_line_get_value)         \
    X(gpiod_line_release_bulk)      \
    X(gpiod_line_release)

// Called by the names the library gives them: lib.gpiod_chip_open(path).
struct Libgpiod {
#define DRAVOK_GPIOD_FIELD(function) decltype(&::function) function = nullptr;
    DRAVOK_GPIOD_FUNCTIONS(DRAVOK_GPIOD_FIELD)
#undef DRAVOK_GPIOD_FIELD
};

template <typename Function>
void lookUp(Function& function, const char* name) {
    void* symbol = ::dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        throw PlatformError(std::string(Library) + " has no " + name +
                            " (install Debian's libgpiod2, version 1.6)");
    }
    function = reinterpret_cast<Function>(symbol);
}

// RTLD_GLOBAL puts the library's symbols into the global scope the lookups go through. A stand-in
// preloaded under the soname libgpiod.so.2 is taken as the library itself, so the real one is
// then not loaded at all. The handle stays open for the life of the process.
Libgpiod load() {
    ::dlerror();
    if (::dlopen(Library, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        const char* why = ::dlerror();
        throw PlatformError("cannot load libgpiod: " + std::string(why != nullptr ? why : Library) +
                            " (install the package libgpiod2)");
    }
    Libgpiod lib;
#define DRAVOK_GPIOD_LOOK_UP(function) lookUp(lib.function, #function);
    DRAVOK_GPIOD_FUNCTIONS(DRAVOK_GPIOD_LOOK_UP)
#undef DRAVOK_GPIOD_LOOK_UP
    return lib;
}

// Loaded on first use; a failed load is tried again at the next open.
const Libgpiod& libgpiod() {
    static const Libgpiod lib = load();
    return lib;
}

// What a failed call left in errno, as a fault. A library that fails without setting errno
// still fails.
[[noreturn]] void fail() {
    throw GpioFault(errno != 0 ? errno : EIO);
}

class ChipV1 final : public GpioChip {
  public:
    ChipV1(const Libgpiod& lib, gpiod_chip* chip) : lib_(lib), chip_(chip) {
        gpiod_line_bulk_init(&outputs_);
    }
    ~ChipV1() override {
        release();
        lib_.gpiod_chip_close(chip_);
    }
    ChipV1(const ChipV1&) = delete;
    ChipV1& operator=(const ChipV1&) = delete;

    std::string name() const override { return lib_.gpiod_chip_name(chip_); }
    std::string label() const override { return lib_.gpiod_chip_label(chip_); }
    int lineCount() const override { return static_cast<int>(lib_.gpiod_chip_num_lines(chip_)); }

    std::string lineName(int offset) override {
        gpiod_line* line = lineAt(offset);
        const char* name = line != nullptr ? lib_.gpiod_line_name(line) : nullptr;
        return name != nullptr ? name : "";
    }
    GpioLineUse lineUse(int offset) override {
        // gpiod_chip_get_line asks the kernel afresh, so this is who holds the line now.
        gpiod_line* line = lineAt(offset);
        if (line == nullptr) {
            return {};
        }
        const char* consumer = lib_.gpiod_line_consumer(line);
        return {lib_.gpiod_line_is_used(line), consumer != nullptr ? consumer : ""};
    }

    void requestOutputs(std::span<const int> offsets, std::span<const int> levels) override {
        if (offsets.empty() || offsets.size() != levels.size() ||
            offsets.size() > GPIOD_LINE_BULK_MAX_LINES || outputs_.num_lines != 0) {
            throw GpioFault(EINVAL);
        }
        gpiod_line_bulk bulk;
        gpiod_line_bulk_init(&bulk);
        for (const int offset : offsets) {
            gpiod_line* line = lineAt(offset);
            if (line == nullptr) {
                fail();
            }
            gpiod_line_bulk_add(&bulk, line);
        }
        const gpiod_line_request_config config{Consumer, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT, 0};
        if (lib_.gpiod_line_request_bulk(&bulk, &config, levels.data()) < 0) {
            fail();
        }
        outputs_ = bulk;
    }
    void setOutputs(std::span<const int> levels) override {
        if (outputs_.num_lines == 0 || levels.size() != outputs_.num_lines) {
            throw GpioFault(EINVAL);
        }
        if (lib_.gpiod_line_set_value_bulk(&outputs_, levels.data()) < 0) {
            fail();
        }
    }
    void requestInput(int offset, GpioBias bias) override {
        if (input_ != nullptr) {
            throw GpioFault(EINVAL);
        }
        gpiod_line* line = lineAt(offset);
        if (line == nullptr) {
            fail();
        }
        const int flags = bias == GpioBias::PullUp ? GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP
                                                   : GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
        const gpiod_line_request_config config{Consumer, GPIOD_LINE_REQUEST_DIRECTION_INPUT, flags};
        if (lib_.gpiod_line_request(line, &config, 0) < 0) {
            fail();
        }
        input_ = line;
    }
    bool readInput() override {
        if (input_ == nullptr) {
            throw GpioFault(EINVAL);
        }
        const int value = lib_.gpiod_line_get_value(input_);
        if (value < 0) {
            fail();
        }
        return value != 0;
    }
    void release() noexcept override {
        // Each request is one line handle; releasing closes it, and with it the kernel's claim.
        if (outputs_.num_lines != 0) {
            lib_.gpiod_line_release_bulk(&outputs_);
            gpiod_line_bulk_init(&outputs_);
        }
        if (input_ != nullptr) {
            lib_.gpiod_line_release(input_);
            input_ = nullptr;
        }
    }

  private:
    // The line object the chip keeps for an offset (its info read afresh), or null with errno
    // set (EINVAL for an offset the chip does not have).
    gpiod_line* lineAt(int offset) {
        errno = 0;
        return offset < 0 ? nullptr
                          : lib_.gpiod_chip_get_line(chip_, static_cast<unsigned>(offset));
    }

    const Libgpiod& lib_;
    gpiod_chip* chip_;
    gpiod_line_bulk outputs_;
    gpiod_line* input_ = nullptr;
};

class LinesV1 final : public GpioLines {
  public:
    explicit LinesV1(const Libgpiod& lib) : lib_(lib) {}

    std::vector<std::string> chipNames() override {
        // The iterator opens every /dev/gpiochip* as it is made (and fails as a whole when one
        // cannot be opened); each chip handed out is ours to close.
        gpiod_chip_iter* iter = lib_.gpiod_chip_iter_new();
        if (iter == nullptr) {
            fail();
        }
        struct Free {
            const Libgpiod& lib;
            gpiod_chip_iter* iter;
            ~Free() { lib.gpiod_chip_iter_free_noclose(iter); }
        } freeIter{lib_, iter};
        std::vector<std::string> names;
        while (gpiod_chip* chip = lib_.gpiod_chip_iter_next_noclose(iter)) {
            const char* name = lib_.gpiod_chip_name(chip);
            std::string copy = name != nullptr ? name : "";
            lib_.gpiod_chip_close(chip);
            names.push_back(std::move(copy));
        }
        return names;
    }

    std::unique_ptr<GpioChip> openChip(const std::string& path) override {
        errno = 0;
        gpiod_chip* chip = lib_.gpiod_chip_open(path.c_str());
        if (chip == nullptr) {
            fail();
        }
        try {
            return std::make_unique<ChipV1>(lib_, chip);
        } catch (...) {
            lib_.gpiod_chip_close(chip);
            throw;
        }
    }

  private:
    const Libgpiod& lib_;
};

}  // namespace

std::unique_ptr<GpioLines> systemGpioLines() {
    return std::make_unique<LinesV1>(libgpiod());
}
