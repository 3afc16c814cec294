// Private profile functions on plain POSIX files. The file is read in chunks of a fixed size and
// described by byte offsets in one pass: reading then fetches the few values asked for, and
// writing copies the old bytes around the changed lines into the new file. Whatever we do not
// understand (comments, other sections, junk) is written back as is, and a huge file costs time
// in proportion to its size but no more memory than a small one.
#include "Profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "AtomicFile.h"
#include "Text.h"
#include "Windows1251.h"

namespace Profile {
namespace {

// ---- Directory and file names ------------------------------------------------------------------

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    // No home at all (a stripped-down service account): the current directory is all we have.
    return ".";
}

// ---- The file ----------------------------------------------------------------------------------

constexpr std::size_t ChunkSize = std::size_t{1} << 20;

// The settings file, open for reading by offset. Only a regular file counts: a directory, a FIFO
// or a device in its place is "unreadable", so we never block on a pipe and never try to replace
// a device node.
class SourceFile {
  public:
    enum class State { Missing, Open, Unreadable };

    explicit SourceFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) {
            state_ = errno == ENOENT ? State::Missing : State::Unreadable;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            state_ = State::Unreadable;
            return;
        }
        state_ = State::Open;
    }
    ~SourceFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    State state() const { return state_; }

    // Where the next data at or after `offset` starts: a hole before it reads as NUL bytes and
    // need not be read at all. `offset` itself when the file system cannot tell; the file's size
    // when only a hole follows.
    std::size_t nextData(std::size_t offset) const {
        const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        if (data >= 0) {
            return static_cast<std::size_t>(data);
        }
        struct stat st {};
        if (errno == ENXIO && ::fstat(fd_, &st) == 0 &&
            static_cast<std::size_t>(st.st_size) > offset) {
            return static_cast<std::size_t>(st.st_size);
        }
        return offset;
    }

    // Up to `size` bytes from `offset`; fewer only at the end of the file. Nothing on an error.
    std::optional<std::size_t> readAt(std::size_t offset, char* buffer, std::size_t size) const {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n =
                ::pread(fd_, buffer + got, size - got, static_cast<off_t>(offset + got));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                return std::nullopt;
            }
        }
        return got;
    }

  private:
    int fd_ = -1;
    State state_ = State::Missing;
};

// ---- Lines -------------------------------------------------------------------------------------

enum class LineKind { Blank, Section, Key, Other };

// One line of the file, by offsets into it: [start, contentEnd) is the text, [contentEnd, end)
// its line ending ("\n", "\r\n", a lone CR at the very end, or nothing on an unterminated last
// line).
struct Line {
    std::size_t start = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    bool terminated = false;  // ends in a line feed: what follows starts a line of its own
    LineKind kind = LineKind::Blank;
    std::string name;            // section name or key, trimmed
    std::size_t valueStart = 0;  // key line: the first byte after '='
};

// How much of each line is kept to tell what it is. A section name or key longer than this is
// one that nobody asks for; the rest of the line is only searched for ']' and '='.
constexpr std::size_t LineHeadSize = 4096;

// What is gathered about the line being read, chunk by chunk.
struct LineInProgress {
    std::size_t start = 0;
    std::string head;                        // its first LineHeadSize bytes
    std::optional<std::size_t> firstClose;   // offset of its first ']'
    std::optional<std::size_t> firstEquals;  // offset of its first '='
    char lastByte = 0;

    // A run of NUL bytes (a hole of a sparse file) that holds neither a line feed nor ']' nor '='.
    void addNuls(std::size_t count) {
        head.append(std::min(count, LineHeadSize - std::min(head.size(), LineHeadSize)), '\0');
        if (count > 0) {
            lastByte = '\0';
        }
    }

    void reset(std::size_t at) {
        start = at;
        head.clear();
        firstClose.reset();
        firstEquals.reset();
        lastByte = 0;
    }

    Line finish(std::size_t contentEnd, std::size_t end, bool terminated) const {
        // CRLF, and a lone CR that ends the file's last line, end a line; a CR anywhere else is
        // part of the text.
        if (contentEnd > start && lastByte == '\r') {
            --contentEnd;
        }
        Line line{start, contentEnd, end, terminated, LineKind::Blank, {}, 0};
        const std::size_t length = contentEnd - start;
        const std::string_view text =
            std::string_view(head).substr(0, std::min(head.size(), length));
        std::size_t k = 0;
        while (k < text.size() && Text::isBlank(text[k])) {
            ++k;
        }
        if (k == text.size()) {
            line.kind = length <= head.size() ? LineKind::Blank : LineKind::Other;
            return line;
        }
        line.kind = LineKind::Other;
        const char first = text[k];
        if (first == ';' || first == '#') {
            return line;
        }
        // A name is taken when it lies wholly within the head, else it is left empty.
        auto nameUpTo = [&](std::size_t offset, std::size_t from) {
            const std::size_t until = offset - start;
            return until <= text.size()
                       ? std::string(Text::trimmed(text.substr(from, until - from), Text::Blanks))
                       : std::string();
        };
        if (first == '[' && firstClose && *firstClose < contentEnd) {
            line.kind = LineKind::Section;
            line.name = nameUpTo(*firstClose, k + 1);
            return line;
        }
        if (firstEquals && *firstEquals < contentEnd) {
            line.kind = LineKind::Key;
            line.name = nameUpTo(*firstEquals, k);
            line.valueStart = *firstEquals + 1;
        }
        return line;
    }
};

// One pass over the file: `visit` is called with every line in order. Returns the file's size,
// or nothing when it cannot be read.
template <typename Visit>
std::optional<std::size_t> forEachLine(const SourceFile& file, Visit&& visit) {
    if (file.state() != SourceFile::State::Open) {
        return 0;
    }
    const auto buffer = std::make_unique<char[]>(ChunkSize);
    LineInProgress line;
    std::size_t offset = 0;
    for (bool firstChunk = true;; firstChunk = false) {
        if (const std::size_t data = file.nextData(offset); data > offset) {
            line.addNuls(data - offset);
            offset = data;
        }
        const std::optional<std::size_t> got = file.readAt(offset, buffer.get(), ChunkSize);
        if (!got) {
            return std::nullopt;
        }
        const char* chunk = buffer.get();
        std::size_t i = 0;
        // Editors on Windows like to start a UTF-8 file with a byte order mark; it is not part
        // of the first line's text (and stays in the file when we rewrite it).
        if (firstChunk && offset == 0 && *got >= 3 && std::memcmp(chunk, "\xEF\xBB\xBF", 3) == 0) {
            i = 3;
            line.reset(3);
        }
        while (i < *got) {
            const auto* newline = static_cast<const char*>(std::memchr(chunk + i, '\n', *got - i));
            const std::size_t segmentEnd =
                newline != nullptr ? static_cast<std::size_t>(newline - chunk) : *got;
            const std::size_t length = segmentEnd - i;
            if (line.head.size() < LineHeadSize) {
                line.head.append(chunk + i, std::min(length, LineHeadSize - line.head.size()));
            }
            auto find = [&](std::optional<std::size_t>& at, char c) {
                if (!at) {
                    if (const void* p = std::memchr(chunk + i, c, length)) {
                        at = offset + static_cast<std::size_t>(static_cast<const char*>(p) - chunk);
                    }
                }
            };
            find(line.firstEquals, '=');
            find(line.firstClose, ']');
            if (length > 0) {
                line.lastByte = chunk[segmentEnd - 1];
            }
            if (newline == nullptr) {
                break;
            }
            const std::size_t lineEnd = offset + segmentEnd + 1;
            visit(line.finish(offset + segmentEnd, lineEnd, true));
            line.reset(lineEnd);
            i = segmentEnd + 1;
        }
        offset += *got;
        if (*got < ChunkSize) {
            break;
        }
    }
    if (line.start < offset) {
        visit(line.finish(offset, offset, false));
    }
    return offset;
}

// Where each wanted key stands in the file, found in one pass. Every occurrence of a section is
// searched in file order and the first matching key wins; a new key of a section goes after the
// last non-blank line of the section's first occurrence.
struct Place {
    std::optional<Line> key;          // the key line a read returns
    std::optional<Line> sectionTail;  // last non-blank line of the section's first occurrence
};

struct Scan {
    std::optional<std::size_t> size;  // nothing: the file could not be read
    std::vector<Place> places;        // one for each wanted entry
    std::optional<Line> lastLine;
    bool crlf = false;  // the first line ends in CRLF
};

Scan scan(const SourceFile& file, const std::vector<Entry>& wanted) {
    Scan result;
    result.places.resize(wanted.size());
    std::vector<char> inSection(wanted.size(), 0);  // the current section is this entry's
    std::vector<char> inFirst(wanted.size(), 0);    // ... and it is its first occurrence
    bool first = true;
    result.size = forEachLine(file, [&](const Line& line) {
        if (first) {
            result.crlf = line.terminated && line.end - line.contentEnd == 2;
            first = false;
        }
        result.lastLine = line;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            Place& place = result.places[i];
            if (line.kind == LineKind::Section) {
                inSection[i] = Text::equalIgnoringCase(line.name, wanted[i].section);
                inFirst[i] = inSection[i] && !place.sectionTail;
                if (inFirst[i]) {
                    place.sectionTail = line;
                }
                continue;
            }
            if (inFirst[i] && line.kind != LineKind::Blank) {
                place.sectionTail = line;
            }
            if (inSection[i] && !place.key && line.kind == LineKind::Key &&
                Text::equalIgnoringCase(line.name, wanted[i].key)) {
                place.key = line;
            }
        }
    });
    return result;
}

// The raw text of a key line's value, up to its first NUL (where the C string a Windows program
// gets would end).
std::optional<std::string> rawValue(const SourceFile& file, const Line& line) {
    std::string value;
    std::size_t offset = line.valueStart;
    while (offset < line.contentEnd) {
        const std::size_t want = std::min(ChunkSize, line.contentEnd - offset);
        const std::size_t before = value.size();
        value.resize(before + want);
        const std::optional<std::size_t> got = file.readAt(offset, value.data() + before, want);
        if (!got || *got != want) {
            return std::nullopt;  // changed under us
        }
        if (const auto nul = value.find('\0', before); nul != std::string::npos) {
            value.resize(nul);
            break;
        }
        offset += want;
    }
    return value;
}

// ---- Values ------------------------------------------------------------------------------------

std::string_view cleanValue(std::string_view raw) {
    // The value ends at a NUL as it would in the C string a Windows program gets.
    if (const auto nul = raw.find('\0'); nul != std::string_view::npos) {
        raw = raw.substr(0, nul);
    }
    raw = Text::trimmed(raw, Text::Blanks);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        raw = raw.substr(1, raw.size() - 2);
    }
    return raw;
}

// At most MaxValueChars characters of valid UTF-8, never cutting one in half.
std::string cutToMaxChars(std::string s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        if (chars == MaxValueChars) {
            s.resize(i);
            break;
        }
        const std::size_t length = Text::utf8SequenceLength(s, i);
        i += length == 0 ? 1 : length;
    }
    return s;
}

std::string decodeValue(std::string_view raw) {
    const std::string_view value = cleanValue(raw);
    return cutToMaxChars(Text::isValidUtf8(value) ? std::string(value)
                                                  : Text::fromWindows1251(value));
}

// What the reader makes of a value written plainly after '=' on a line of its own.
std::string_view readBackOf(std::string_view value) {
    if (value.ends_with('\r')) {
        value.remove_suffix(1);  // taken for a CRLF line ending
    }
    return cleanValue(value);
}

// The value as it goes into the file, so that it reads back as it was given. Plain when the
// reader would take it as it is, apart from trailing blanks, which the reader drops (a channel
// name "ch 1   " stays "M1=ch 1   "); otherwise enclosed in quotes, which the reader strips.
// Nothing for a value that no line can hold.
std::optional<std::string> encodeValue(std::string_view value) {
    if (value.find('\n') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (readBackOf(value) == Text::trimmedEnd(value, Text::Blanks)) {
        return std::string(value);
    }
    std::string quoted(1, '"');
    quoted += value;
    quoted += '"';
    return quoted;
}

// One change to the old bytes: [from, to) is replaced by `text`.

// ---- Editing -----------------------------------------------------------------------------------

// One change to the old bytes: [from, to) is replaced by `text`.
struct Splice {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
};

// The changes that write every entry as writePrivateProfileString would, one after the other.
std::optional<std::vector<Splice>> edits(const SourceFile& file, std::vector<Entry> entries,
                                         std::size_t& size) {
    // A key given twice is written once, at the first one's place, with the last one's value.
    std::vector<Entry> unique;
    for (Entry& e : entries) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const Entry& u) {
            return Text::equalIgnoringCase(u.section, e.section) &&
                   Text::equalIgnoringCase(u.key, e.key);
        });
        if (same != unique.end()) {
            same->value = std::move(e.value);
        } else {
            unique.push_back(std::move(e));
        }
    }

    const Scan found = scan(file, unique);
    if (!found.size) {
        return std::nullopt;
    }
    size = *found.size;
    const std::string_view eol = found.crlf ? "\r\n" : "\n";

    std::vector<Splice> splices;
    // New lines of existing sections, by the line they follow, in the order they were given.
    std::vector<std::pair<Line, std::string>> inserted;
    // Sections the file does not have, appended at its end in the order they were first given.
    std::vector<std::pair<std::string, std::string>> appended;

    for (std::size_t i = 0; i < unique.size(); ++i) {
        const Entry& e = unique[i];
        const std::optional<std::string> value = encodeValue(e.value);
        if (!value) {
            return std::nullopt;
        }
        const std::string keyLine = e.key + "=" + *value;
        const Place& place = found.places[i];
        if (place.key) {
            splices.push_back({place.key->start, place.key->contentEnd, keyLine});
        } else if (place.sectionTail) {
            auto at = std::find_if(inserted.begin(), inserted.end(), [&](const auto& p) {
                return p.first.start == place.sectionTail->start;
            });
            if (at == inserted.end()) {
                inserted.push_back({*place.sectionTail, {}});
                at = inserted.end() - 1;
            }
            at->second += keyLine;
            at->second += eol;
        } else {
            auto at = std::find_if(appended.begin(), appended.end(), [&](const auto& p) {
                return Text::equalIgnoringCase(p.first, e.section);
            });
            if (at == appended.end()) {
                appended.push_back({e.section, "[" + e.section + "]" + std::string(eol)});
                at = appended.end() - 1;
            }
            at->second += keyLine;
            at->second += eol;
        }
    }

    std::string atEnd;
    for (const auto& [section, lines] : appended) {
        atEnd += lines;
    }
    // New lines go after the line they follow. A line that ends without a line feed (the file's
    // last line, unterminated or ended by a lone CR) first gets the file's line ending, so the
    // new line cannot run into it.
    auto insertAfter = [&](const Line& line, std::string lines) {
        if (line.terminated) {
            splices.push_back({line.end, line.end, std::move(lines)});
        } else {
            splices.push_back({line.contentEnd, line.end, std::string(eol) + lines});
        }
    };
    for (auto& [line, lines] : inserted) {
        if (found.lastLine && line.start == found.lastLine->start) {
            lines += atEnd;  // the section's keys first, then the sections appended after it
            atEnd.clear();
        }
        insertAfter(line, std::move(lines));
    }
    if (!atEnd.empty()) {
        if (found.lastLine) {
            insertAfter(*found.lastLine, std::move(atEnd));
        } else {
            splices.push_back({size, size, std::move(atEnd)});
        }
    }
    // An insertion at the end of a line comes before a change of the line that follows it.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    return splices;
}

// Copies [from, to) of the old file into the new one. False when the old file no longer has
// those bytes (someone truncated it meanwhile) or a write fails.
bool copyRange(const SourceFile& file, std::size_t from, std::size_t to, int out, char* buffer) {
    while (from < to) {
        const std::size_t want = std::min(ChunkSize, to - from);
        const std::optional<std::size_t> got = file.readAt(from, buffer, want);
        if (!got || *got != want || !AtomicFile::writeAll(out, {buffer, want})) {
            return false;
        }
        from += want;
    }
    return true;
}

}  // namespace

std::string windowsDirectory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/dravok";
    }
    return homeDirectory() + "/.config/dravok";
}

std::string resolve(std::string_view fileName) {
    if (fileName.find('/') != std::string_view::npos) {
        return std::string(fileName);
    }
    return windowsDirectory() + "/" + std::string(fileName);
}

std::vector<std::optional<std::string>> getPrivateProfileStrings(const std::vector<Entry>& keys,
                                                                 std::string_view fileName) {
    std::vector<std::optional<std::string>> values(keys.size());
    const SourceFile file(resolve(fileName));
    const Scan found = scan(file, keys);
    if (!found.size) {
        return values;  // unreadable: every key takes its fallback
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (found.places[i].key) {
            if (const auto raw = rawValue(file, *found.places[i].key)) {
                values[i] = decodeValue(*raw);
            }
        }
    }
    return values;
}

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, std::string_view fileName) {
    const auto values =
        getPrivateProfileStrings({Entry{std::string(section), std::string(key), {}}}, fileName);
    return values.front() ? *values.front() : std::string(fallback);
}

bool writePrivateProfileStrings(const std::vector<Entry>& entries, std::string_view fileName) {
    if (fileName.find('/') == std::string_view::npos && !AtomicFile::makeDirectories(windowsDirectory())) {
        return false;
    }
    const std::optional<std::string> target = AtomicFile::followLinks(resolve(fileName));
    if (!target) {
        return false;
    }
    const SourceFile file(*target);
    if (file.state() == SourceFile::State::Unreadable) {
        return false;  // replacing what we cannot read would lose it
    }
    std::size_t size = 0;
    const std::optional<std::vector<Splice>> splices = edits(file, entries, size);
    if (!splices) {
        return false;
    }
    // The new file is the old bytes around the changed lines, copied a chunk at a time.
    return AtomicFile::replace(*target, [&](int out) {
        const auto buffer = std::make_unique<char[]>(ChunkSize);
        std::size_t pos = 0;
        for (const Splice& s : *splices) {
            if (!copyRange(file, pos, s.from, out, buffer.get()) ||
                !AtomicFile::writeAll(out, s.text)) {
                return false;
            }
            pos = s.to;
        }
        return copyRange(file, pos, size, out, buffer.get());
    });
}

bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view fileName) {
    return writePrivateProfileStrings(
        {Entry{std::string(section), std::string(key), std::string(value)}}, fileName);
}

}  // namespace Profile
