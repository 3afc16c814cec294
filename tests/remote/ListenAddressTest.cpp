// Where --rigctld listens: every form the option takes, and what it is refused for.
#include <gtest/gtest.h>

#include "ListenAddress.h"

namespace {

TEST(ListenAddress, FormsOfTheOption) {
    const struct {
        const char* text;
        const char* address;  // nullptr: refused
        std::uint16_t port;
    } rows[] = {
        {"", "127.0.0.1", 4532},
        {"4600", "127.0.0.1", 4600},
        {"0.0.0.0:4532", "0.0.0.0", 4532},
        {"[::1]:4533", "::1", 4533},
        // The address is everything before the last ':', so IPv6 may go without brackets, and
        // IPv4 may have them.
        {"::1:4533", "::1", 4533},
        {"[127.0.0.1]:4532", "127.0.0.1", 4532},
        {"[2001:DB8::1]:4532", "2001:db8::1", 4532},
        {"[::ffff:192.0.2.1]:4532", "::ffff:192.0.2.1", 4532},
        // A link-local address keeps the interface it is on.
        {"[fe80::1%lo]:4532", "fe80::1%lo", 4532},
        {"fe80::1%eth0:4532", "fe80::1%eth0", 4532},
        // IPv4 as the C library reads it: parts left out, octal and hexadecimal parts. "0" is
        // every address, as 0.0.0.0 is.
        {"127.1:4532", "127.0.0.1", 4532},
        {"0:4532", "0.0.0.0", 4532},
        {"0177.0.0.1:4532", "127.0.0.1", 4532},
        {"0x7f.0.0.1:4532", "127.0.0.1", 4532},
        {"010.0.0.8:4532", "8.0.0.8", 4532},
        {"192.168.513:4532", "192.168.2.1", 4532},
        // Blanks around the parts, as from a variable that was quoted with them.
        {" 127.0.0.1 : 4532 ", "127.0.0.1", 4532},
        {"\t4532\n", "127.0.0.1", 4532},
        {"+4532", "127.0.0.1", 4532},
        {"04532", "127.0.0.1", 4532},
        {"65535", "127.0.0.1", 65535},
        {"1.2.3.4:000000000000000000001", "1.2.3.4", 1},
        // Refused.
        {"127.0.0.1:0", nullptr, 0},
        {"65536", nullptr, 0},
        {"99999999999999999999", nullptr, 0},
        {"host:4532", nullptr, 0},
        {"4532x", nullptr, 0},
        {":4532", nullptr, 0},
        {"[]:4532", nullptr, 0},
        {"1.2.3.4:", nullptr, 0},
        {"1.2.3.4:-1", nullptr, 0},
        {"1.2.3.4:0x10", nullptr, 0},
        {"1.2.3.4:45 32", nullptr, 0},
        {"256.0.0.1:4532", nullptr, 0},
        {"1.2.3.4.5:4532", nullptr, 0},
        {"09.0.0.1:4532", nullptr, 0},  // 9 is no octal digit
        // What follows a blank inside the address is no part of it.
        {"1.2.3.4 5:4532", nullptr, 0},
        {"1.2.3.4%lo:4532", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"[::1:4533", nullptr, 0},
        {"[[::1]]:4533", nullptr, 0},
        {"[1::2::3]:4533", nullptr, 0},
        {"[::1.2.3.04]:4533", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.text + "'");
        const std::optional<ListenAddress> where = parseListenAddress(row.text);
        ASSERT_EQ(where.has_value(), row.address != nullptr);
        if (where) {
            EXPECT_EQ(where->address, row.address);
            EXPECT_EQ(where->port, row.port);
        }
    }
}

}  // namespace
