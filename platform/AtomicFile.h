// Replacing a file whole: the new content goes into a temporary file beside it, which is synced
// and renamed over the old one, so a crash, a kill or a full disk leaves either the old file or
// the new one, never a mixture, and a refused write leaves the old file byte for byte.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace AtomicFile {

// The file a symbolic link finally leads to, so that the target is replaced and the link kept.
// A link to a file that does not exist yet leads to where that file will be. Nothing for a loop
// of links or a link that cannot be read.
std::optional<std::string> followLinks(std::string path);

// Replaces `path` (no symbolic link: see followLinks) with what `write` writes into the
// descriptor it is given; `write` returns false when it could not write it all. A replaced file
// keeps its permissions; a new one gets 0666 less the umask. Refused (false, nothing changed) when
// the file or its directory carries no write permission for us, root included (root respects a
// file's and a directory's write bits here, as an editor that asks before overwriting a read-only
// file does), and on any error of the file system. Temporaries that a killed process left behind
// are removed on the way.
bool replace(const std::string& path, const std::function<bool(int fd)>& write);

// Writes all of `data` to `fd`, retrying after interruptions. False on an error.
bool writeAll(int fd, std::string_view data);

// Writes `data` to `path` as a file is best written there: a regular file (or a new one) is
// replaced whole, so an interrupted write never leaves half of it; a device or a pipe
// (/dev/null, a FIFO a script reads) is written as it is, since only a regular file can be
// replaced. A link is followed to its target and kept. False, with errno saying why, when it
// cannot be written.
bool writeDeviceOrReplace(const std::string& path, std::string_view data);

// Reads at most `limit` bytes of `path`. Nothing when it cannot be read (errno says why) or
// holds more, which `tooLong` then says.
std::optional<std::string> readAtMost(const std::string& path, std::size_t limit, bool& tooLong);

// Makes `path` and every missing directory above it, for this user only (0700). True when it is
// a directory afterwards; errno says why not otherwise.
bool makeDirectories(const std::string& path);

}  // namespace AtomicFile
