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

// Makes `path` and every missing directory above it, for this user only (0700). True when it is
// a directory afterwards; errno says why not otherwise.
bool makeDirectories(const std::string& path);

}  // namespace AtomicFile
