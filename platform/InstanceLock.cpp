// The settings lock as an flock on a lock file in the settings directory.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "AtomicFile.h"

namespace {

// The lock file as it is when only we can open it: a regular file of ours that nobody else may
// read or write. Anything else may be held open by another user, who could flock it.
bool onlyOurs(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
           (st.st_mode & 0600) == 0600;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` names the file open on `fd` (its device and inode), not one put in its place since.
bool stillNamed(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           sameFile(opened, named);
}

// This process's id in the lock file, for the message of whoever is refused: a pid that cannot
// be written leaves the lock. Written over the last holder's before the rest is cut, so that a
// reader finds a process id at any moment.
bool writePid(int fd) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    return ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()) &&
           ::ftruncate(fd, static_cast<off_t>(pid.size())) == 0;
}

// A fresh lock file under a temporary name beside the lock file's, locked already and holding
// this process's id: a new inode that no other process has open, that nobody else can lock once
// it has the name, and that names its holder to whoever it refuses from the start. -1 with errno
// on failure.
int freshLockedFile(const std::string& directory, std::string& temporary) {
    temporary = directory + "/." + InstanceLock::FileName + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600
    if (fd < 0)
        return -1;
    writePid(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// How long a lock file that is not ours may be locked by one of our own stations, which locks it
// only to replace it, a matter of microseconds: past this, whoever holds it is someone else
// (another user, who may hold it for ever), and it is replaced without its lock.
constexpr std::chrono::milliseconds ReplacingTime(250);

// One try at the lock. A station holds it only when, with its flock taken, the lock file's path
// still names the file it locked; whenever the path changed under a try (another station made or
// replaced the file at the same instant), the next try starts over from what the path names now.
// Of two stations that start at once, exactly one holds it: the file is made only where there is
// none (a link, which never replaces), the file found is locked where it is, and a file that is
// not ours is replaced only by the station that holds its lock while the path still names it.
struct Try {
    enum Outcome { Held, Refused, Failed, Again } outcome = Again;
    int fd = -1;       // Held: the lock file, locked; Refused: the one another process holds
    std::string text;  // Failed: why
};

Try held(int fd, const std::string& path) {
    if (stillNamed(fd, path))
        return {Try::Held, fd, {}};
    ::close(fd);
    return {};
}

Try failed(const std::string& what, const std::string& path) {
    return {Try::Failed, -1, what + path + ": " + std::strerror(errno)};
}

// Gives the fresh file at `temporary` the name `path` where nothing has it: 0, or -1 with errno
// (EEXIST: something had it). A link never replaces; where the file system has no links, a
// rename that does not replace either, and where it has neither, a plain rename.
int nameWhereNone(const std::string& temporary, const std::string& path) {
    if (::link(temporary.c_str(), path.c_str()) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    return ::rename(temporary.c_str(), path.c_str());
}

// Nothing has the name: a fresh file gets it, unless another station's got it first.
Try makeLockFile(const std::string& directory, const std::string& path) {
    std::string temporary;
    const int fd = freshLockedFile(directory, temporary);
    if (fd < 0)
        return failed("cannot make the lock file ", path);
    const int named = nameWhereNone(temporary, path);
    const int saved = errno;
    ::unlink(temporary.c_str());  // the link's other name; gone already after a rename
    if (named != 0) {
        ::close(fd);
        errno = saved;
        return saved == EEXIST ? Try{} : failed("cannot make the lock file ", path);
    }
    return held(fd, path);
}

// Our own lock file: locked where it is, or held by another process.
Try lockOurs(const struct stat& seen, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? Try{}
                                                 : failed("cannot make the lock file ", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !sameFile(st, seen) || !onlyOurs(st)) {
        ::close(fd);
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        if (saved == EWOULDBLOCK && stillNamed(fd, path))
            return {Try::Refused, fd, {}};
        ::close(fd);
        errno = saved;
        return saved == EWOULDBLOCK ? Try{} : failed("cannot lock ", path);
    }
    return held(fd, path);
}

// Puts the fresh file `fd` at `temporary` in the place of the file `seen` at `path`: the two
// swap places in one step, and the one that went out must be the one judged, or it goes back
// and the try starts over (another station's file had taken its place meanwhile).
Try swapIn(int fd, const std::string& temporary, const struct stat& seen, const std::string& path) {
    auto giveUp = [&] {
        const int saved = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = saved;
        return failed("cannot make the lock file ", path);
    };
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return giveUp();
        // A file system that cannot swap: the file is replaced as it is.
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            return giveUp();
        return held(fd, path);
    }
    struct stat displaced {};
    if (::lstat(temporary.c_str(), &displaced) == 0 && sameFile(displaced, seen)) {
        ::unlink(temporary.c_str());
        return held(fd, path);
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0 &&
        stillNamed(fd, temporary))
        ::unlink(temporary.c_str());
    ::close(fd);
    return {};
}

// A lock file that is not ours (an old one of mode 0644, one another user planted, a symlink):
// replaced by a fresh one of ours.
Try replaceLockFile(const struct stat& seen, const std::string& directory,
                    const std::string& path) {
    if (S_ISDIR(seen.st_mode)) {
        errno = EISDIR;
        return failed("cannot make the lock file ", path);
    }
    // Its lock is the ticket to replace it: of our own stations one at a time holds it, and while
    // it does and the path still names the file, nobody but it changes what the path names. One
    // that cannot be had (someone else holds it too long, or it is no file we may open) leaves
    // the swap to check what it replaced.
    int ticket = -1;
    bool ticketHeld = false;
    if (S_ISREG(seen.st_mode))
        ticket = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct Close {
        int& fd;
        ~Close() {
            if (fd >= 0)
                ::close(fd);
        }
    } closeTicket{ticket};
    if (ticket >= 0) {
        struct stat st {};
        if (::fstat(ticket, &st) != 0 || !sameFile(st, seen))
            return {};
        const auto until = std::chrono::steady_clock::now() + ReplacingTime;
        while (!(ticketHeld = ::flock(ticket, LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Another station of ours replaced it while this one waited.
        if (ticketHeld && !stillNamed(ticket, path))
            return {};
    }

    std::string temporary;
    const int fd = freshLockedFile(directory, temporary);
    if (fd < 0)
        return failed("cannot make the lock file ", path);
    return swapIn(fd, temporary, seen, path);
}

Try tryLock(const std::string& directory, const std::string& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) {
        if (errno != ENOENT)
            return failed("cannot make the lock file ", path);
        return makeLockFile(directory, path);
    }
    if (onlyOurs(seen))
        return lockOurs(seen, path);
    return replaceLockFile(seen, directory, path);
}

// Enough for any number of stations started at once; a path that keeps changing past this is
// being changed on purpose.
constexpr int MostTries = 100;

// The pid the holder wrote, 0 when there is none to read.
long pidIn(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const long pid = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    return pid > 0 ? pid : 0;
}

// Its command line, the arguments separated by blanks, as far as it can be read.
std::string commandOf(long pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::ostringstream text;
    text << cmdline.rdbuf();
    std::string command = text.str();
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command)
        if (c == '\0' || c == '\n')
            c = ' ';
    if (command.size() > 200)
        command = command.substr(0, 200) + "...";
    return command;
}

// "process 1234 (dravok --port sim)", or "another process".
std::string describeHolder(long pid, const std::string& command) {
    if (pid <= 0)
        return "another process";
    std::string described = "process " + std::to_string(pid);
    if (!command.empty())
        described += " (" + command + ")";
    return described;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& directory) {
    if (!AtomicFile::makeDirectories(directory)) {
        problem_ = "cannot make " + directory + ": " + std::strerror(errno);
        return;
    }
    const std::string path = directory + "/" + FileName;
    for (int n = 0; n < MostTries; ++n) {
        const Try t = tryLock(directory, path);
        switch (t.outcome) {
            case Try::Held: {
                fd_ = t.fd;
                writePid(fd_);
                return;
            }
            case Try::Refused:
                holderPid_ = pidIn(t.fd);
                if (holderPid_ > 0)
                    holderCommand_ = commandOf(holderPid_);
                holder_ = describeHolder(holderPid_, holderCommand_);
                ::close(t.fd);
                return;
            case Try::Failed:
                problem_ = t.text;
                return;
            case Try::Again:
                break;
        }
    }
    problem_ = "cannot lock " + path + ": it was replaced at every try";
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
