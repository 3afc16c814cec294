// The channel-file commands.
#include "ChannelFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "AtomicFile.h"
#include "ChannelList.h"
#include "Error.h"
#include "InstanceLock.h"
#include "KorvenUnit.h"
#include "Profile.h"
#include "Text.h"

namespace {

// The settings file, as messages name it: where its links finally lead.
std::string settingsPath() {
    const std::string path = Profile::resolve(KorvenUnit::SettingsFile);
    return AtomicFile::followLinks(path).value_or(path);
}

// A settings file that is missing gives the defaults; one that is there but cannot be read (no
// permission, a directory in its place) must not quietly give them too. Empty when it can be read.
std::string unreadableSettings() {
    const std::string path = settingsPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return path + ": " + std::strerror(EISDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

// The holder's command line names --headless: a station without a screen.
bool withoutAScreen(const std::string& command) {
    std::size_t at = 0;
    while ((at = command.find("--headless", at)) != std::string::npos) {
        const std::size_t end = at + std::string_view("--headless").size();
        if ((at == 0 || command[at - 1] == ' ') && (end == command.size() || command[end] == ' '))
            return true;
        at = end;
    }
    return false;
}

// The station runs in the systemd user unit: its control group is the unit's.
bool inTheUnit(long pid) {
    std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        if (line.ends_with("/dravok.service"))
            return true;
    }
    return false;
}

// How the station that holds the settings is stopped: SIGTERM, which unkeys it, saves its
// settings and ends it, from the unit or by its process id.
std::string howToStop(long pid) {
    if (pid > 0 && inTheUnit(pid))
        return "it runs as the systemd user unit: 'systemctl --user stop dravok' stops it";
    std::string how =
        pid > 0 ? "'kill " + std::to_string(pid) + "' sends it SIGTERM" : "SIGTERM to its process";
    return how +
           ", which unkeys it, saves its settings and ends it ('systemctl --user stop dravok' when "
           "it runs as the systemd user unit)";
}

}  // namespace

int exportChannels(const std::string& file) {
    if (const std::string problem = unreadableSettings(); !problem.empty()) {
        std::cerr << "dravok: cannot read the settings file " << problem << "\n";
        return 1;
    }
    KorvenUnit::StationState station;
    KorvenUnit::LoadSettings(station);
    const std::string csv = ChannelList::exportCsv(station);
    if (file == "-") {
        std::cout << csv << std::flush;
        return std::cout ? 0 : 1;
    }
    const bool written = AtomicFile::writeDeviceOrReplace(file, csv);
    if (!written) {
        std::cerr << "dravok: cannot write " << file << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}

// A CHIRP list of thousands of rows is well under a megabyte; anything past this is no channel
// list (/dev/zero, a disk image named by mistake) and would only eat the memory.
constexpr std::size_t MaxImportBytes = 4 * 1024 * 1024;

int importChannels(const std::string& file) {
    // A running panel would save its own channels over the imported ones at its next OFF.
    const InstanceLock lock(Profile::windowsDirectory());
    if (!lock.held()) {
        if (!lock.problem().empty()) {
            std::cerr << "dravok: " << lock.problem() << "; nothing was stored\n";
        } else if (withoutAScreen(lock.holderCommand())) {
            // It has no OFF: it is stopped, and saves its settings as it ends.
            std::cerr << "dravok: a station without a screen is running on " << settingsPath()
                      << " (" << lock.holder()
                      << "): stop it first, or it saves its own channels over the imported ones "
                         "when it ends; "
                      << howToStop(lock.holderPid()) << "; nothing was stored\n";
        } else {
            std::cerr << "dravok: a panel is running on " << settingsPath() << " (" << lock.holder()
                      << "): switch it OFF first, or its next OFF saves its own channels over the "
                         "imported ones; nothing was stored\n";
        }
        return 1;
    }
    bool tooLong = false;
    const std::optional<std::string> content =
        AtomicFile::readAtMost(file, MaxImportBytes, tooLong);
    if (tooLong) {
        std::cerr << "dravok: " << file << " is larger than " << MaxImportBytes / (1024 * 1024)
                  << " MiB, too large for a channel list; nothing was stored\n";
        return 1;
    }
    if (!content) {
        std::cerr << "dravok: cannot read " << file << ": " << std::strerror(errno)
                  << "; nothing was stored\n";
        return 1;
    }
    const std::string& text = *content;
    const ChannelList::Import import = ChannelList::parseCsv(text);
    for (const std::string& bad : import.badRows)
        std::cerr << "dravok: " << file << ": " << bad << "\n";
    if (import.error) {
        std::cerr << "dravok: " << file << ": " << *import.error << "; nothing was stored\n";
        return 1;
    }
    try {
        ChannelList::store(import);
    } catch (const PlatformError& e) {
        std::cerr << "dravok: " << e.what() << "; nothing was stored\n";
        return 1;
    }
    int stored = 0;
    for (int n = 1; n <= KorvenUnit::Channels; ++n) {
        const auto& c = import.channels[static_cast<std::size_t>(n - 1)];
        if (!c)
            continue;
        ++stored;
        const std::string_view name = Text::trimmedEnd(c->name, " ");
        std::cout << "channel " << n << ": \"" << name << "\" receive " << c->rxKhz << " kHz, ";
        if (c->txKhz == 0)
            std::cout << "receive only\n";
        else
            std::cout << "transmit " << c->txKhz << " kHz\n";
    }
    for (const std::string& note : import.notes) std::cout << note << "\n";
    for (const std::string& note : import.cutNames) std::cout << note << "\n";
    std::cout << stored << " channel" << (stored == 1 ? "" : "s") << " stored in " << settingsPath()
              << "\n";
    return 0;
}
