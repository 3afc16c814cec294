// Whole-file replacement through a temporary file, fsync and rename.
//
// A temporary is named ".<file name>.XXXXXX" and is locked (flock) by the process writing it from
// its creation to its rename. A process killed in between leaves it behind, unlocked: the next
// replacement of the same file removes every such leftover it can lock, and never one that a
// live writer still holds.
#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace AtomicFile {
namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t SuffixLength = 6;

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryPrefix(const std::string& target) {
    std::string prefix(1, '.');
    prefix += baseNameOf(target);
    prefix += '.';
    return prefix;
}

bool isOurTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + SuffixLength || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (std::string_view(Alphabet).find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Root passes every access() check, so for root the mode bits decide: a file or directory that
// nobody may write is left alone. Everyone else asks the kernel, which knows ACLs and groups.
bool writable(const std::string& path, const struct stat& st) {
    if (::geteuid() == 0) {
        return (st.st_mode & 0222) != 0;
    }
    return ::access(path.c_str(), W_OK) == 0;
}

// Leftovers of a writer that died between creating its temporary and renaming it.
void removeStaleTemporaries(const std::string& target) {
    const std::string directory = directoryOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!isOurTemporaryName(entry->d_name, prefix)) {
            continue;
        }
        const int fd = ::openat(::dirfd(dir), entry->d_name,
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // Only a regular file we can lock: a writer that is alive holds its lock.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// A fresh, locked file next to `target`, created with 0666 so the umask and any default ACL of
// the directory apply as they would to a file a text editor creates.
int createTemporary(const std::string& target, std::string& tempPath) {
    static std::uint64_t counter = 0;
    const std::string prefix = directoryOf(target) + "/" + temporaryPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t seed = static_cast<std::uint64_t>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32) ^
                             (++counter * 0x9E3779B97F4A7C15ull);
        std::string suffix;
        for (std::size_t i = 0; i < SuffixLength; ++i) {
            suffix += Alphabet[seed % (sizeof Alphabet - 1)];
            seed /= sizeof Alphabet - 1;
        }
        tempPath = prefix + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

void syncDirectory(const std::string& directory) {
    // Makes the rename itself durable; a file system that cannot sync a directory still did the
    // rename, so a failure here is not a failed write.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::optional<std::string> followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
    }
    return std::nullopt;  // a loop of links
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool replace(const std::string& path, const std::function<bool(int fd)>& write) {
    const std::string directory = directoryOf(path);
    struct stat dirStat {};
    if (::stat(directory.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode) ||
        !writable(directory, dirStat)) {
        return false;
    }
    // rename() only needs the directory writable; a read-only file means "leave it alone".
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || !writable(path, old))) {
        return false;
    }

    removeStaleTemporaries(path);
    std::string tempPath;
    const int fd = createTemporary(path, tempPath);
    if (fd < 0) {
        return false;
    }
    // A new file keeps the mode the umask gave it; a replaced one keeps its old permissions.
    bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && write(fd);
    ok = ok && ::fsync(fd) == 0;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
    }
    // Closed last, so the temporary stays locked until it is renamed or gone; its data is
    // already on disk by the fsync, so close() has nothing left to report.
    ::close(fd);
    if (ok) {
        syncDirectory(directory);
    }
    return ok;
}

bool writeDeviceOrReplace(const std::string& path, std::string_view data) {
    const std::string target = followLinks(path).value_or(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && writeAll(fd, data);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return written;
    }
    return replace(target, [data](int fd) { return writeAll(fd, data); });
}

std::optional<std::string> readAtMost(const std::string& path, std::size_t limit, bool& tooLong) {
    tooLong = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) {
            tooLong = true;
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace AtomicFile
