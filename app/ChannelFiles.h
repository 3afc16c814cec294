// The channel-file commands: the eight memory channels written to, or read from, a CHIRP CSV
// file, beside the settings file and without starting the radio.
#pragma once

#include <string>

// Writes channels 1 to 8 as CHIRP CSV to `file` ('-': standard output). The exit status: 0, or
// 1 when the settings cannot be read or the file cannot be written, said on standard error.
int exportChannels(const std::string& file);

// Reads a CHIRP CSV file into the settings file's channels, refused while a station runs on
// them. Says what it stored and passed over; the exit status: 0, or 1 when nothing was stored.
int importChannels(const std::string& file);
