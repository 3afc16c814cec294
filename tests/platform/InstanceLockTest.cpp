// The settings lock: one holder at a time, who says who it is, and no other user who can take it
// or hold it against the owner, whatever the modes of the directory and of a file found in it.
// The other user is a child process that drops to nobody (65534), so those cases need root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "InstanceLock.h"
#include "TempConfig.h"

namespace {

constexpr uid_t Nobody = 65534;

// Runs `act` as another user in a child that then waits, holding whatever `act` opened, until
// the returned object goes. `act` answers whether it got what it tried for.
class OtherUser {
  public:
    explicit OtherUser(const std::function<bool()>& act) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char ok = 0;
            if (::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0)
                ok = act() ? 1 : 0;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            n = ::read(done[0], &ok, 1);  // until the parent lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char ok = 0;
        got_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~OtherUser() {
        ::close(done_);
        ::waitpid(pid_, nullptr, 0);
    }
    bool got() const { return got_; }

  private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool got_ = false;
};

bool flockPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // kept open: the child holds it
}

TEST(InstanceLock, OneHolderWhoSaysWhoItIs) {
    TempConfig config;
    const std::string dir = config.dir().string();
    {
        const InstanceLock first(dir);
        ASSERT_TRUE(first.held()) << first.problem();
        const InstanceLock second(dir + "/");
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.problem(), "");
        EXPECT_EQ(second.holder().rfind("process " + std::to_string(::getpid()) + " (", 0), 0u)
            << second.holder();
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/" + InstanceLock::FileName).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(InstanceLock(dir).held());  // let go with its holder
}

// Stations started at the same instant on settings where an older dravok left its lock file of
// mode 0644: each found a file to replace, and each once locked its own replacement, so that
// two of them ran on one settings file. Now exactly one holds the lock in every try, and the
// others are refused naming it. Each station is a process of its own; all are let go at once,
// and each keeps what it got until all have answered.
TEST(InstanceLock, OfStationsStartedAtTheSameInstantExactlyOneHoldsIt) {
    constexpr int Tries = 50;
    const struct {
        const char* what;
        std::function<void(const std::string& lockFile)> before;
    } rows[] = {
        {"an old lock file of mode 0644",
         [](const std::string& lockFile) {
             const int fd = ::open(lockFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ::fchmod(fd, 0644);
             ASSERT_EQ(::write(fd, "1\n", 2), 2);
             ::close(fd);
         }},
        {"no lock file", [](const std::string&) {}},
        {"a lock file of ours",
         [](const std::string& lockFile) {
             const int fd = ::open(lockFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const int stations : {2, 4}) {
            for (int attempt = 0; attempt < Tries; ++attempt) {
                TempConfig config;
                const std::string dir = config.dir().string();
                ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
                row.before(dir + "/" + InstanceLock::FileName);
                int go[2], done[2];
                ASSERT_EQ(::pipe(go), 0);
                ASSERT_EQ(::pipe(done), 0);
                std::vector<std::pair<pid_t, int>> racers;
                for (int r = 0; r < stations; ++r) {
                    int result[2];
                    ASSERT_EQ(::pipe(result), 0);
                    const pid_t pid = ::fork();
                    ASSERT_GE(pid, 0);
                    if (pid == 0) {
                        ::close(go[1]);
                        ::close(done[1]);
                        ::close(result[0]);
                        char c = 0;
                        [[maybe_unused]] ssize_t n = ::read(go[0], &c, 1);  // all at once
                        const InstanceLock lock(dir);
                        // Refused: held by another process (which may not have written its
                        // process id yet), not a lock that could not be taken at all.
                        c = lock.held() ? 'H' : lock.problem().empty() ? 'R' : '?';
                        n = ::write(result[1], &c, 1);
                        n = ::read(done[0], &c, 1);  // until every station has answered
                        ::_exit(0);
                    }
                    ::close(result[1]);
                    racers.emplace_back(pid, result[0]);
                }
                ::close(go[0]);
                ::close(go[1]);
                std::string answers;
                for (const auto& [pid, result] : racers) {
                    char c = '-';
                    [[maybe_unused]] const ssize_t n = ::read(result, &c, 1);
                    answers += c;
                    ::close(result);
                }
                ::close(done[0]);
                ::close(done[1]);
                for (const auto& [pid, result] : racers) ::waitpid(pid, nullptr, 0);
                std::string sorted = answers;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(sorted, "H" + std::string(static_cast<std::size_t>(stations - 1), 'R'))
                    << stations << " stations, try " << attempt << ": " << answers;
                struct stat st {};
                ASSERT_EQ(::stat((dir + "/" + InstanceLock::FileName).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
        }
    }
}

// Another user on the same machine, with the settings directory as the owner left it.
TEST(InstanceLock, AnotherUserNeitherTakesItNorHoldsItAgainstTheOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    const struct {
        const char* what;
        mode_t dirMode;
        // What the other user does before the owner starts: true when it got hold of something.
        std::function<bool(const std::string& dir, const std::string& lockFile)> before;
        bool otherGetsHold;
    } rows[] = {
        // The old lock was an flock on the directory itself, which anyone who may read the
        // directory can take.
        {"the directory readable by all, its flock taken", 0755,
         [](const std::string& dir, const std::string&) {
             return flockPath(dir, O_RDONLY | O_DIRECTORY);
         },
         true},
        {"a lock file of the owner's readable by all, taken", 0755,
         [](const std::string&, const std::string& lockFile) {
             return flockPath(lockFile, O_RDONLY);
         },
         true},
        {"the directory writable by all, a lock file planted and held", 0777,
         [](const std::string&, const std::string& lockFile) {
             return flockPath(lockFile, O_RDWR | O_CREAT | O_EXCL);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempConfig config;
        const std::string dir = config.dir().string();
        const std::string lockFile = dir + "/" + InstanceLock::FileName;
        ::chmod(config.root().c_str(), 0755);
        ASSERT_EQ(::mkdir(dir.c_str(), row.dirMode), 0);
        ::chmod(dir.c_str(), row.dirMode);
        if (row.dirMode == 0755) {
            const int fd = ::open(lockFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::fchmod(fd, 0644);
            ::close(fd);
        }
        OtherUser other([&] { return row.before(dir, lockFile); });
        EXPECT_EQ(other.got(), row.otherGetsHold);
        const InstanceLock owner(dir);
        EXPECT_TRUE(owner.held()) << owner.problem() << owner.holder();
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // ... and while the owner holds it, the other user cannot even open it.
        OtherUser late([&] { return ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC) >= 0; });
        EXPECT_FALSE(late.got());
    }
}

}  // namespace
