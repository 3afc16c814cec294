// Where the rig server listens, as --rigctld writes it, read in plain C++: the command line is
// checked before anything starts, without the rig server's module and the Qt Network it brings,
// and the server listens where the same reading says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ListenAddress {
    // An IPv4 address as a.b.c.d, or an IPv6 one with its scope after '%' when it has one
    // (fe80::1%eth0): as QHostAddress and the socket functions read it.
    std::string address = "127.0.0.1";
    std::uint16_t port = 4532;
};

// "" (127.0.0.1:4532), "PORT", "ADDRESS:PORT" or "[IPV6]:PORT"; the address is what follows the
// last ':' but one, so an IPv6 address may also go without its brackets (::1:4532). Blanks
// around the address or the port are passed over. An IPv4 address may be written as the C
// library's inet_aton() reads it (127.1, 0x7f.0.0.1). Nothing when the text is no such form,
// or the port is 0 or beyond 65535.
std::optional<ListenAddress> parseListenAddress(std::string_view text);
