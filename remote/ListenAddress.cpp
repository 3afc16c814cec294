// The --rigctld text: the address before the last ':', the port after it.
#include "ListenAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "Text.h"

namespace {

// The address as the socket functions give it back, or nothing when the text is none.
std::optional<std::string> hostAddress(std::string_view text) {
    const std::string host(Text::trimmed(text, Text::AsciiSpaces));
    // A blank inside would end inet_aton()'s reading early and let what follows it pass.
    if (host.empty() || host.find_first_of(Text::AsciiSpaces) != std::string::npos)
        return std::nullopt;
    char out[INET6_ADDRSTRLEN] = "";
    if (host.find(':') == std::string::npos) {
        in_addr v4{};
        if (::inet_aton(host.c_str(), &v4) == 0)
            return std::nullopt;
        return ::inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    // An IPv6 address, and its scope: the interface that a link-local address is on.
    const std::size_t percent = host.rfind('%');
    const std::string scope = percent == std::string::npos ? "" : host.substr(percent + 1);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.substr(0, percent).c_str(), &v6) != 1)
        return std::nullopt;
    std::string address = ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    if (!scope.empty())
        address += "%" + scope;
    return address;
}

// 1 to 65535 in decimal, also with leading zeros or a '+'.
std::optional<std::uint16_t> port(std::string_view text) {
    std::string_view digits = Text::trimmed(text, Text::AsciiSpaces);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    digits = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    int n = 0;
    for (const char c : digits) n = n * 10 + (c - '0');
    if (n > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
    ListenAddress where;
    if (text.empty())
        return where;
    std::string_view portText = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        const std::optional<std::string> address = hostAddress(host);
        if (!address)
            return std::nullopt;
        where.address = *address;
        portText = text.substr(colon + 1);
    }
    const std::optional<std::uint16_t> n = port(portText);
    if (!n)
        return std::nullopt;
    where.port = *n;
    return where;
}
