// A lock that a running panel holds on its settings file, so that another process that would
// change the file under it (the channel import) can tell and refuse: the panel's next OFF would
// overwrite what it wrote. An abstract Unix socket bound to a name made from the file's path:
// nothing on disk, and the kernel lets go of it when the process ends, however it ends.
#pragma once

#include <string>

class InstanceLock {
  public:
    // Takes the lock for `settingsPath`; held() tells whether another process had it.
    explicit InstanceLock(const std::string& settingsPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};
