// Private profile functions on plain POSIX files. One pass over the file describes the lines that
// matter by byte offsets; reading takes the values from there and writing splices the changed
// lines into the original bytes, so whatever we do not understand (comments, other sections,
// junk) is written back as is. The file is read once per batch of keys, however many there are.
#include "Profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "AtomicFile.h"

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

// ---- Reading the file --------------------------------------------------------------------------

enum class FileState { Missing, Read, Unreadable };

struct FileBytes {
    FileState state = FileState::Missing;
    std::string bytes;
};

// The whole file. Only a regular file counts: a directory, a FIFO or a device in its place is
// "unreadable", so we never block on a pipe and never try to replace a device node.
FileBytes readWholeFile(const std::string& path) {
    FileBytes result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.state = FileState::Unreadable;
        return result;
    }
    if (st.st_size > 0) {
        result.bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            result.state = FileState::Unreadable;
            result.bytes.clear();
            return result;
        }
    }
    ::close(fd);
    result.state = FileState::Read;
    return result;
}

// ---- Parsing -----------------------------------------------------------------------------------

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

enum class LineKind { Blank, Section, Key, Other };

// One line of the file. Offsets index the original bytes: [start, contentEnd) is the text,
// [contentEnd, end) its line ending ("\n", "\r\n", or nothing on an unterminated last line).
struct Line {
    std::size_t start = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    LineKind kind = LineKind::Blank;
    std::string_view name;   // section name or key, trimmed
    std::string_view value;  // raw text after '=' for a key line
};

Line classify(std::string_view text, std::size_t start, std::size_t contentEnd, std::size_t end) {
    Line line{start, contentEnd, end, LineKind::Blank, {}, {}};
    std::string_view content = text.substr(start, contentEnd - start);
    while (!content.empty() && isBlank(content.front())) {
        content.remove_prefix(1);
    }
    if (content.empty()) {
        return line;
    }
    line.kind = LineKind::Other;
    const char first = content.front();
    if (first == ';' || first == '#') {
        return line;
    }
    if (first == '[') {
        const auto close = content.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = trimBlanks(content.substr(1, close - 1));
            return line;
        }
    }
    const auto equals = content.find('=');
    if (equals != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = trimBlanks(content.substr(0, equals));
        line.value = content.substr(equals + 1);
    }
    return line;
}

// Calls `visit` with every line of the file in order.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    // Editors on Windows like to start a UTF-8 file with a byte order mark; it is not part of the
    // first line's text (and stays in the file when we rewrite it).
    if (text.starts_with("\xEF\xBB\xBF")) {
        pos = 3;
    }
    while (pos < text.size()) {
        const auto newline = text.find('\n', pos);
        const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t contentEnd = newline == std::string_view::npos ? text.size() : newline;
        // CRLF, and a lone CR that ends the file's last line, end a line; a CR anywhere else is
        // part of the text.
        if (contentEnd > pos && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        visit(classify(text, pos, contentEnd, lineEnd));
        pos = lineEnd;
    }
}

// Whether a line ends in a line feed: a line after it starts a line of its own.
bool terminated(std::string_view text, const Line& line) {
    return line.end > line.contentEnd && text[line.end - 1] == '\n';
}

// Where each wanted key stands in the file, found in one pass. Every occurrence of a section is
// searched in file order and the first matching key wins; a new key of a section goes after the
// last non-blank line of the section's first occurrence.
struct Place {
    std::optional<Line> key;          // the key line a read returns
    std::optional<Line> sectionTail;  // last non-blank line of the section's first occurrence
};

std::vector<Place> locate(std::string_view text, const std::vector<Entry>& wanted) {
    std::vector<Place> places(wanted.size());
    std::vector<char> inSection(wanted.size(), 0);  // the current section is this entry's
    std::vector<char> inFirst(wanted.size(), 0);    // ... and it is its first occurrence
    forEachLine(text, [&](const Line& line) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (line.kind == LineKind::Section) {
                inSection[i] = sameName(line.name, wanted[i].section);
                inFirst[i] = inSection[i] && !places[i].sectionTail;
                if (inFirst[i]) {
                    places[i].sectionTail = line;
                }
                continue;
            }
            if (inFirst[i] && line.kind != LineKind::Blank) {
                places[i].sectionTail = line;
            }
            if (inSection[i] && !places[i].key && line.kind == LineKind::Key &&
                sameName(line.name, wanted[i].key)) {
                places[i].key = line;
            }
        }
    });
    return places;
}

// ---- Values ------------------------------------------------------------------------------------

std::string_view cleanValue(std::string_view raw) {
    // The value ends at a NUL as it would in the C string a Windows program gets.
    if (const auto nul = raw.find('\0'); nul != std::string_view::npos) {
        raw = raw.substr(0, nul);
    }
    raw = trimBlanks(raw);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        raw = raw.substr(1, raw.size() - 2);
    }
    return raw;
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or values above
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            low = 0xA0;
        } else if (b0 == 0xED) {
            high = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (s.size() - i < length) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 has no character
// in the code page and becomes the replacement character.
constexpr char16_t cp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

std::string fromWindows1251(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xC0) {
            appendUtf8(out, cp1251High[b - 0x80]);
        } else {
            appendUtf8(out, static_cast<char32_t>(0x0410 + (b - 0xC0)));
        }
    }
    return out;
}

// At most MaxValueChars characters of valid UTF-8, never cutting one in half.
std::string cutToMaxChars(std::string s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        if (chars == MaxValueChars) {
            s.resize(i);
            break;
        }
        const std::size_t length = utf8SequenceLength(s, i);
        i += length == 0 ? 1 : length;
    }
    return s;
}

std::string decodeValue(std::string_view raw) {
    const std::string_view value = cleanValue(raw);
    return cutToMaxChars(isValidUtf8(value) ? std::string(value) : fromWindows1251(value));
}

// ---- Editing -----------------------------------------------------------------------------------

// The line ending a new line gets: the file's own, as its first line shows it.
std::string_view lineEndingOfFirstLine(std::string_view text) {
    const std::size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto newline = text.find('\n', from);
    return newline != std::string_view::npos && newline > from && text[newline - 1] == '\r'
               ? "\r\n"
               : "\n";
}

// The file's last line, found from the end.
std::optional<Line> lastLineOf(std::string_view text) {
    const std::size_t first = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (text.size() <= first) {
        return std::nullopt;
    }
    const std::size_t end = text.size();
    const std::size_t searchFrom = text.back() == '\n' ? end - 1 : end;
    const auto newline = searchFrom == 0 ? std::string_view::npos : text.rfind('\n', searchFrom - 1);
    const std::size_t start = newline == std::string_view::npos ? first : std::max(first, newline + 1);
    std::size_t contentEnd = text.back() == '\n' ? end - 1 : end;
    if (contentEnd > start && text[contentEnd - 1] == '\r') {
        --contentEnd;
    }
    return classify(text, start, contentEnd, end);
}

// What the reader makes of a value written plainly after '=' on a line of its own.
std::string_view readBackOf(std::string_view value) {
    if (value.ends_with('\r')) {
        value.remove_suffix(1);  // taken for a CRLF line ending
    }
    return cleanValue(value);
}

std::string_view withoutTrailingBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The value as it goes into the file, so that it reads back as it was given. Plain when the
// reader would take it as it is, apart from trailing blanks, which the reader drops (a channel
// name "ch 1   " stays "M1=ch 1   "); otherwise enclosed in quotes, which the reader strips.
// Nothing for a value that no line can hold.
std::optional<std::string> encodeValue(std::string_view value) {
    if (value.find('\n') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (readBackOf(value) == withoutTrailingBlanks(value)) {
        return std::string(value);
    }
    return "\"" + std::string(value) + "\"";
}

// One change to the old bytes: [from, to) is replaced by `text`.
struct Splice {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
};

// The new file as pieces of the old one and new text, with every entry written as
// writePrivateProfileString would write it, one after the other.
std::optional<std::vector<Splice>> edits(std::string_view text, std::vector<Entry> entries) {
    // A key given twice is written once, at the first one's place, with the last one's value.
    std::vector<Entry> unique;
    for (Entry& e : entries) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const Entry& u) {
            return sameName(u.section, e.section) && sameName(u.key, e.key);
        });
        if (same != unique.end()) {
            same->value = std::move(e.value);
        } else {
            unique.push_back(std::move(e));
        }
    }

    const std::vector<Place> places = locate(text, unique);
    const std::string_view eol = lineEndingOfFirstLine(text);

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
        const Place& place = places[i];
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
            auto at = std::find_if(appended.begin(), appended.end(),
                                   [&](const auto& p) { return sameName(p.first, e.section); });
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
    const std::optional<Line> lastLine = lastLineOf(text);
    auto insertAfter = [&](const Line& line, std::string lines) {
        if (terminated(text, line)) {
            splices.push_back({line.end, line.end, std::move(lines)});
        } else {
            splices.push_back({line.contentEnd, line.end, std::string(eol) + lines});
        }
    };
    for (auto& [line, lines] : inserted) {
        if (lastLine && line.start == lastLine->start) {
            lines += atEnd;  // the section's keys first, then the sections appended after it
            atEnd.clear();
        }
        insertAfter(line, std::move(lines));
    }
    if (!atEnd.empty()) {
        if (lastLine) {
            insertAfter(*lastLine, std::move(atEnd));
        } else {
            splices.push_back({text.size(), text.size(), std::move(atEnd)});
        }
    }
    // An insertion at the end of a line comes before a change of the line that follows it.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    return splices;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    const FileBytes file = readWholeFile(resolve(fileName));
    if (file.state != FileState::Read) {
        return values;
    }
    const std::vector<Place> places = locate(file.bytes, keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (places[i].key) {
            values[i] = decodeValue(places[i].key->value);
        }
    }
    return values;
}

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, std::string_view fileName) {
    const auto values = getPrivateProfileStrings(
        {Entry{std::string(section), std::string(key), {}}}, fileName);
    return values.front() ? *values.front() : std::string(fallback);
}

bool writePrivateProfileStrings(const std::vector<Entry>& entries, std::string_view fileName) {
    if (fileName.find('/') == std::string_view::npos && !makeDirectories(windowsDirectory())) {
        return false;
    }
    const std::optional<std::string> target = AtomicFile::followLinks(resolve(fileName));
    if (!target) {
        return false;
    }
    const FileBytes file = readWholeFile(*target);
    if (file.state == FileState::Unreadable) {
        return false;  // replacing what we cannot read would lose it
    }
    const std::optional<std::vector<Splice>> splices = edits(file.bytes, entries);
    if (!splices) {
        return false;
    }
    // The new file is written straight from the old bytes and the changed lines, so a big file
    // is not copied in memory once more.
    const std::string_view old = file.bytes;
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    for (const Splice& s : *splices) {
        pieces.push_back(old.substr(pos, s.from - pos));
        pieces.push_back(s.text);
        pos = s.to;
    }
    pieces.push_back(old.substr(pos));
    return AtomicFile::replace(*target, pieces);
}

bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view fileName) {
    return writePrivateProfileStrings(
        {Entry{std::string(section), std::string(key), std::string(value)}}, fileName);
}

}  // namespace Profile
