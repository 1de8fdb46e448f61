// Which listening addresses count as this computer: the test hooks and plain http are allowed
// only there.

#include "service_config.h"

#include <gtest/gtest.h>

using namespace tabulon::service;

// Runs a table of spellings through isLoopbackAddress, then two lists through allLoopback.
// Complete 127.x.x.x quads, ::1, its IPv4-mapped form and localhost in either case must pass,
// while lookalike host names, hex, octal, integer and shortened forms, a trailing space and the
// empty string must not.
TEST(LoopbackAddressTest, OnlyParsedLoopbackAddressesCount)
{
    struct Case {
        const char *address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.evil.example", false},
        {"localhost.evil.example", false},
        {"0x7f.1", false},
        {"0177.0.0.1", false},
        {"2130706433", false},
        {"127.1", false},
        {"127.0.0.1 ", false},
        {"::2", false},
        {"0.0.0.0", false},
        {"10.0.0.1", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << '"' << c.address << '"';
    EXPECT_TRUE(allLoopback({"127.0.0.1", "::1"}));
    // One address that is not loopback fails the whole list, even beside a loopback one.
    EXPECT_FALSE(allLoopback({"127.0.0.1", "127.evil.example"}));
}
