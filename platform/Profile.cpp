// Private profile functions on plain POSIX files. One parser describes every line of the file by
// byte offsets; reading takes a value from it and writing splices a single line into the original
// bytes, so whatever we do not understand (comments, other sections, junk) is written back as is.
#include "Profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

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

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::vector<Line> parseLines(std::string_view text) {
    std::vector<Line> lines;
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
        if (contentEnd > pos && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        lines.push_back(classify(text, pos, contentEnd, lineEnd));
        pos = lineEnd;
    }
    return lines;
}

struct Lookup {
    std::optional<std::size_t> firstSection;  // header line of the section's first occurrence
    std::optional<std::size_t> key;           // the key line a read returns
};

// Every occurrence of the section is searched in file order; the first matching key wins.
Lookup find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Lookup result;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
            if (inSection && !result.firstSection) {
                result.firstSection = i;
            }
        } else if (inSection && line.kind == LineKind::Key && sameName(line.name, key)) {
            result.key = i;
            return result;
        }
    }
    return result;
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

std::string lineEndingOf(std::string_view text, const std::vector<Line>& lines) {
    if (!lines.empty() && text.substr(lines.front().contentEnd,
                                      lines.front().end - lines.front().contentEnd) == "\r\n") {
        return "\r\n";
    }
    return "\n";
}

std::string edited(const std::string& text, std::string_view section, std::string_view key,
                   std::string_view value) {
    const std::vector<Line> lines = parseLines(text);
    const std::string eol = lineEndingOf(text, lines);
    std::string keyLine(key);
    keyLine += '=';
    keyLine += value;

    const Lookup found = find(lines, section, key);
    std::string result;
    result.reserve(text.size() + keyLine.size() + section.size() + 8);

    if (found.key) {
        const Line& line = lines[*found.key];
        result.append(text, 0, line.start);
        result += keyLine;
        result.append(text, line.contentEnd, std::string::npos);
        return result;
    }

    if (found.firstSection) {
        // New keys go after the section's last non-blank line, so the blank lines that set the
        // next section apart stay where they are.
        std::size_t last = *found.firstSection;
        for (std::size_t i = last + 1; i < lines.size() && lines[i].kind != LineKind::Section;
             ++i) {
            if (lines[i].kind != LineKind::Blank) {
                last = i;
            }
        }
        const Line& line = lines[last];
        result.append(text, 0, line.end);
        if (line.end == line.contentEnd) {
            result += eol;  // the section's last line was the file's unterminated last line
        }
        result += keyLine;
        result += eol;
        result.append(text, line.end, std::string::npos);
        return result;
    }

    result = text;
    if (!result.empty() && result.back() != '\n') {
        result += eol;
    }
    result += '[';
    result += section;
    result += ']';
    result += eol;
    result += keyLine;
    result += eol;
    return result;
}

// ---- Atomic replacement ------------------------------------------------------------------------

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

// The file a symbolic link finally leads to, so we replace the target and keep the link. A link
// to a file that does not exist yet leads to where that file will be.
std::optional<std::string> followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
    }
    return std::nullopt;  // a loop of links
}

// A fresh file next to `target`, created with 0666 so the umask and any default ACL of the
// directory apply as they would to a file a text editor creates.
int createTemporary(const std::string& target, std::string& tempPath) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t counter = 0;
    const std::string prefix = directoryOf(target) + "/." + baseNameOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t seed = static_cast<std::uint64_t>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32) ^
                             (++counter * 0x9E3779B97F4A7C15ull);
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            suffix += alphabet[seed % (sizeof alphabet - 1)];
            seed /= sizeof alphabet - 1;
        }
        tempPath = prefix + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void syncDirectory(const std::string& directory) {
    // Makes the rename itself durable; a file system that cannot sync a directory still did the
    // rename, so a failure here is not a failed write.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool replaceFile(const std::string& target, std::string_view content,
                 std::optional<mode_t> oldMode) {
    std::string tempPath;
    const int fd = createTemporary(target, tempPath);
    if (fd < 0) {
        return false;
    }
    // A new file keeps the mode the umask gave it; a replaced one keeps its old permissions.
    bool ok = !oldMode || ::fchmod(fd, *oldMode) == 0;
    ok = ok && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    syncDirectory(directoryOf(target));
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

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, std::string_view fileName) {
    const FileBytes file = readWholeFile(resolve(fileName));
    if (file.state != FileState::Read) {
        return std::string(fallback);
    }
    const std::vector<Line> lines = parseLines(file.bytes);
    const Lookup found = find(lines, section, key);
    if (!found.key) {
        return std::string(fallback);
    }
    return decodeValue(lines[*found.key].value);
}

bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view fileName) {
    if (fileName.find('/') == std::string_view::npos && !makeDirectories(windowsDirectory())) {
        return false;
    }
    const std::optional<std::string> target = followLinks(resolve(fileName));
    if (!target) {
        return false;
    }

    const FileBytes file = readWholeFile(*target);
    if (file.state == FileState::Unreadable) {
        return false;  // replacing what we cannot read would lose it
    }
    std::optional<mode_t> oldMode;
    if (file.state == FileState::Read) {
        // rename() only needs the directory writable; a read-only file means "leave it alone".
        struct stat st {};
        if (::access(target->c_str(), W_OK) != 0 || ::stat(target->c_str(), &st) != 0) {
            return false;
        }
        oldMode = st.st_mode & 07777;
    }
    return replaceFile(*target, edited(file.bytes, section, key, value), oldMode);
}

}  // namespace Profile
