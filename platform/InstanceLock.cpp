// The settings lock as an flock on a lock file in the settings directory.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"

namespace {

// The lock file as it is when only we can open it: a regular file of ours that nobody else may
// read or write. Anything else may be held open by another user, who could flock it.
bool onlyOurs(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A fresh lock file renamed over whatever has the name: a new inode that no other process can
// have open. -1 with errno on failure.
int freshLockFile(const std::string& directory) {
    std::string temporary = directory + "/." + InstanceLock::FileName + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600
    if (fd < 0)
        return -1;
    if (::rename(temporary.c_str(), (directory + "/" + InstanceLock::FileName).c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// "process 1234 (dravok --port sim)" from the pid the holder wrote, as far as it can be read.
std::string describeHolder(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const long pid = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    if (pid <= 0)
        return "another process";
    std::string described = "process " + std::to_string(pid);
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && !onlyOurs(fd)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = freshLockFile(directory);
    if (fd < 0) {
        problem_ = "cannot make the lock file " + path + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            holder_ = describeHolder(fd);
        else
            problem_ = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Only for the message of whoever is refused: a pid that cannot be written leaves the lock.
    if (::ftruncate(fd_, 0) == 0)
        AtomicFile::writeAll(fd_, pid);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
