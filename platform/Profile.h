// Private profile functions: our own stand-in for the Windows INI-file calls, with their rules.
// A bare file name lives in the "Windows directory", $XDG_CONFIG_HOME/dravok (default
// ~/.config/dravok). Sections and keys match without regard to case; the first of duplicate keys
// wins; values are trimmed of blanks and of one pair of enclosing quotes and cut to 2047
// characters. Text is UTF-8; a value that is not valid UTF-8 is read as Windows-1251. Writing
// keeps every other line of the file as it was and replaces the whole file atomically; what is
// written reads back as it was given, apart from trailing blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Profile {

// Longest value a read returns, in characters (the Windows buffer of 2048 bytes less its NUL).
inline constexpr std::size_t MaxValueChars = 2047;

// $XDG_CONFIG_HOME/dravok, or ~/.config/dravok when XDG_CONFIG_HOME is unset, empty or relative.
std::string windowsDirectory();

// Where a profile file name leads: a bare name into windowsDirectory(), anything with a '/' as is.
std::string resolve(std::string_view fileName);

// The value of `key` in `section`, or `fallback` when the file, the section or the key is missing
// or the file cannot be read. A key present with an empty value gives empty text.
std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, std::string_view fileName);

// Sets `key` in `section` to `value`, adding the section or the key when missing. Creates the
// Windows directory when needed. Returns false when the write is refused (read-only file or
// directory, disk full, any I/O error); the file on disk is then exactly as it was before.
bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view fileName);

// One key of a batch read or write.
struct Entry {
    std::string section;
    std::string key;
    std::string value;  // ignored by a read
};

// Reads every entry's key from one reading of the file: for each, its value as
// getPrivateProfileString returns it, or nothing when the file, the section or the key is
// missing or the file cannot be read.
std::vector<std::optional<std::string>> getPrivateProfileStrings(const std::vector<Entry>& keys,
                                                                 std::string_view fileName);

// Writes every entry, in order, as writePrivateProfileString would one after the other, but as
// one replacement of the file: all of them land or none does. Returns false when the write is
// refused; the file on disk is then exactly as it was before. A value that cannot stand on one
// line (a line feed or a NUL in it) is refused too.
bool writePrivateProfileStrings(const std::vector<Entry>& entries, std::string_view fileName);

}  // namespace Profile
