// The settings lock as an flock on the settings directory.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AtomicFile.h"

InstanceLock::InstanceLock(const std::string& directory) {
    if (!AtomicFile::makeDirectories(directory)) {
        problem_ = "cannot make " + directory + ": " + std::strerror(errno);
        return;
    }
    fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        problem_ = "cannot open " + directory + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            problem_ = "cannot lock " + directory + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
