// A lock that a running panel holds on its settings, so that another process that would change
// the file under it (the channel import) can tell and refuse: the panel's next OFF would
// overwrite what it wrote. It is an flock on the settings directory itself, so it goes by the
// directory's identity, not by how its path is spelt (a trailing slash, a symlink, another
// XDG_CONFIG_HOME leading to the same place), and another user, who cannot open the directory,
// cannot take it. The kernel lets go of it when the process ends, however it ends.
#pragma once

#include <string>

class InstanceLock {
  public:
    // Takes the lock on `directory`, making the directory first when it is missing (as a save
    // would make it, for this user only).
    explicit InstanceLock(const std::string& directory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock was not taken: empty when another process holds it, else the system's reason
    // for not making or opening the directory.
    const std::string& problem() const { return problem_; }

  private:
    int fd_ = -1;
    std::string problem_;
};
