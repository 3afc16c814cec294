// A parallel port for the tests of the ppdev backend, without a parallel port: a FUSE file
// system whose one file, parport0, answers the ppdev ioctls the program uses the way the
// kernel's driver (drivers/char/ppdev.c) answers them.
//
//   fake_parport --log FILE [--status FILE] [--claim-busy] [--fail-write-at N]
//                MOUNTPOINT [FUSE options]
//
//   --log FILE         every ioctl and every open and close of parport0, one line each, written
//                      with one write(2) so a test reading the file never sees half a line:
//                        OPEN                     the file was opened
//                        EXCL                     PPEXCL
//                        CLAIM [ERROR]            PPCLAIM, with the error name if it failed
//                        W <byte> [ERROR]         PPWDATA: the byte, decimal; with an error name
//                                                 the byte did not reach the port
//                        R <byte> | R ERROR       PPRSTATUS: the status byte answered
//                        RELEASE [ERROR]          PPRELEASE
//                        CLOSE                    the last descriptor of an open was closed
//                        ? 0x<cmd> ENOTTY         an ioctl this port does not emulate
//   --status FILE      the status register, read afresh at every PPRSTATUS: the byte written
//                      as text, decimal or 0x-hex; a missing or unreadable file reads as 0
//                      (so a test makes the radio busy by writing 128 into it)
//   --claim-busy       PPCLAIM fails with EBUSY: another driver (lp, say) holds the port
//   --fail-write-at N  the Nth PPWDATA (counting from 1, over the whole run) and every later
//                      one fail with EIO: the interface went away in the middle of a frame.
//                      The status register still answers.
//
// As the kernel does it: PPEXCL is refused once a PPCLAIM has registered the device without it;
// a second PPCLAIM is refused; PPWDATA, PPRSTATUS and PPRELEASE need the port claimed, and
// refuse with EINVAL otherwise. Each open of the file has a claim of its own.
//
// It always runs in the foreground and single-threaded (-f -s), so the log is in the order the
// program made its calls, and unmounts cleanly on SIGTERM, SIGINT and SIGHUP (libfuse's own
// handlers end the loop). auto_unmount lets fusermount3 take the mount away even if this
// process is killed outright.
//
// Exit status: 0 after a clean unmount, 2 for a bad command line, otherwise libfuse's
// (4: the mount failed, with the reason on standard error).

#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* PortFile = "/parport0";

struct Options {
    std::string logFile;
    std::string statusFile;
    bool claimBusy = false;
    long failWriteAt = 0;  // 0: writes never fail
};

Options options;
int logFd = -1;
long writesSeen = 0;  // PPWDATA calls on a claimed port, over the whole run

// One open of parport0, as the kernel's struct pp_struct keeps it.
struct Handle {
    bool exclusive = false;   // PPEXCL asked for
    bool registered = false;  // the first PPCLAIM registered the device
    bool claimed = false;
};

void logLine(const std::string& line) {
    const std::string text = line + "\n";
    // One write per line on an O_APPEND descriptor: a reader sees whole lines only.
    [[maybe_unused]] const ssize_t n = ::write(logFd, text.data(), text.size());
}

const char* errorName(int err) {
    switch (err) {
        case EINVAL:
            return "EINVAL";
        case EBUSY:
            return "EBUSY";
        case EIO:
            return "EIO";
        default:
            return "ERROR";
    }
}

// An ioctl's result, logged as "<what>" or "<what> <ERROR>", and handed back to FUSE.
int answer(const std::string& what, int err) {
    logLine(err == 0 ? what : what + " " + errorName(err));
    return -err;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<long> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

// The status register: the byte in the status file, read afresh so a test can change it
// while the program runs.
std::uint8_t statusRegister() {
    if (options.statusFile.empty())
        return 0;
    std::ifstream in(options.statusFile, std::ios::binary);
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto value = parseNumber(trimmed(text));
    return value && *value >= 0 && *value <= 0xFF ? static_cast<std::uint8_t>(*value) : 0;
}

Handle* handleOf(const fuse_file_info* fi) {
    return reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(fi->fh));
}

// ---- file system ----

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    *st = {};
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, PortFile) == 0) {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int readdirOp(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, PortFile + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, PortFile) != 0)
        return -ENOENT;
    fi->fh = reinterpret_cast<std::uintptr_t>(new Handle);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    logLine("OPEN");
    return 0;
}

// The last close of an open. The kernel's driver would release a port still claimed here.
int releaseOp(const char*, fuse_file_info* fi) {
    delete handleOf(fi);
    fi->fh = 0;
    logLine("CLOSE");
    return 0;
}

// FUSE hands the ioctls of a regular file over "restricted": the kernel copies _IOC_SIZE(cmd)
// bytes in for _IOC_WRITE and out for _IOC_READ, which is all the PP* calls used here need.
int ioctlOp(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int flags,
            void* data) {
    if ((flags & FUSE_IOCTL_DIR) != 0)
        return -ENOTTY;
    Handle& h = *handleOf(fi);
    auto* byte = static_cast<unsigned char*>(data);

    switch (cmd) {
        case PPEXCL:
            if (h.registered)
                return answer("EXCL", h.exclusive ? 0 : EINVAL);
            h.exclusive = true;
            return answer("EXCL", 0);
        case PPCLAIM:
            if (h.claimed)
                return answer("CLAIM", EINVAL);
            h.registered = true;
            if (options.claimBusy)
                return answer("CLAIM", EBUSY);
            h.claimed = true;
            return answer("CLAIM", 0);
        case PPRELEASE:
            if (!h.claimed)
                return answer("RELEASE", EINVAL);
            h.claimed = false;
            return answer("RELEASE", 0);
        case PPWDATA: {
            const std::string what = "W " + std::to_string(*byte);
            if (!h.claimed)
                return answer(what, EINVAL);
            ++writesSeen;
            if (options.failWriteAt > 0 && writesSeen >= options.failWriteAt)
                return answer(what, EIO);
            return answer(what, 0);
        }
        case PPRSTATUS:
            if (!h.claimed)
                return answer("R", EINVAL);
            *byte = statusRegister();
            return answer("R " + std::to_string(*byte), 0);
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "? 0x%x ENOTTY", cmd);
            logLine(text);
            return -ENOTTY;
        }
    }
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "fake_parport: %s\n"
                 "usage: fake_parport --log FILE [--status FILE] [--claim-busy] "
                 "[--fail-write-at N] MOUNTPOINT [FUSE options]\n",
                 message);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // Our options first; the rest goes to libfuse, after the ones this emulator always needs.
    std::vector<char*> fuseArgs = {argv[0]};
    static char foreground[] = "-f";
    static char singleThreaded[] = "-s";
    static char dashO[] = "-o";
    static char mountOptions[] = "auto_unmount,fsname=fake_parport";
    fuseArgs.insert(fuseArgs.end(), {foreground, singleThreaded, dashO, mountOptions});

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage("an option needs a value");
            return argv[++i];
        };
        // libfuse changes to / before the loop starts: the files are kept by absolute path.
        if (arg == "--log") {
            options.logFile = std::filesystem::absolute(value()).string();
        } else if (arg == "--status") {
            options.statusFile = std::filesystem::absolute(value()).string();
        } else if (arg == "--claim-busy") {
            options.claimBusy = true;
        } else if (arg == "--fail-write-at") {
            const auto n = parseNumber(value());
            if (!n || *n < 1)
                usage("--fail-write-at needs a number from 1 on");
            options.failWriteAt = *n;
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    if (options.logFile.empty())
        usage("--log is required");

    logFd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        std::fprintf(stderr, "fake_parport: cannot open %s: %s\n", options.logFile.c_str(),
                     std::strerror(errno));
        return 2;
    }

    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.release = releaseOp;
    ops.ioctl = ioctlOp;

    fuseArgs.push_back(nullptr);
    const int result =
        fuse_main(static_cast<int>(fuseArgs.size() - 1), fuseArgs.data(), &ops, nullptr);
    ::close(logFd);
    return result;
}
