// The lock that a station (the panel or the radio without a screen) holds on its settings while
// it runs, and that a channel import takes while it writes them: two stations on one settings
// file would each save over the other, and an import beside a station would be lost at its next
// OFF. It is an flock on a file of its own in the settings directory, so it goes by the
// directory's identity, not by how its path is spelt (a trailing slash, a symlink, another
// XDG_CONFIG_HOME leading to the same place). The file is this user's and mode 0600, made afresh
// when it is anything else, so another user can neither take the lock nor hold it against us,
// whatever the directory's mode. Stations that start at the same instant, each finding a file to
// make or replace, hold it only when the path still names the file they locked, and start over
// when it does not: exactly one of them holds it. The holder writes its process id into it, so
// that whoever is refused can say who holds it. The kernel lets go of the lock when the process
// ends, however.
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
    // for not making or opening the directory or the lock file.
    const std::string& problem() const { return problem_; }
    // Who holds it when another process does: "process 1234 (dravok --headless ...)", or
    // "another process" when that cannot be read.
    const std::string& holder() const { return holder_; }
    // ... its process id (0 when it cannot be read) and its command line, the arguments
    // separated by blanks (empty when it cannot be read).
    long holderPid() const { return holderPid_; }
    const std::string& holderCommand() const { return holderCommand_; }

    static constexpr const char* FileName = "dravok.lock";

  private:
    int fd_ = -1;
    std::string problem_;
    std::string holder_;
    long holderPid_ = 0;
    std::string holderCommand_;
};
