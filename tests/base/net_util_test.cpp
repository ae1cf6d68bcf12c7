/*
 * Tests the network helpers. getMacByIp and getIfNameByIp must give nothing, and print nothing,
 * for text that is not an address or for an address no interface holds. On loopback both forms of
 * getIfNameByIp must agree, and getLocalIp must not return loopback. Each test skips when the
 * machine lacks what it needs.
 */
#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/VktNetUtil.h"

namespace {

TEST(NetUtil, UnknownOrInvalidAddressGivesNothing) {
    for (const char* ip : {"not an ip", "", "203.0.113.77"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(getMacByIp(ip), "") << ip;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << ip;
    }
    in_addr nobody{};
    inet_aton("203.0.113.77", &nobody);
    char name[IFNAMSIZ];
    EXPECT_EQ(getIfNameByIp(nobody, name), nullptr);
}

TEST(NetUtil, LoopbackInterface) {
    in_addr loopback{};
    inet_aton("127.0.0.1", &loopback);
    const std::string name = getIfNameByIp(loopback);
    if (name.empty()) GTEST_SKIP() << "no interface holds 127.0.0.1";

    char buf[IFNAMSIZ];
    // Filling the buffer with 'x' makes the next check fail unless the name was terminated inside
    // it.
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(getIfNameByIp(loopback, buf), buf);
    EXPECT_EQ(std::string(buf), name);  // terminated inside the buffer

    testing::internal::CaptureStdout();
    const std::string mac = getMacByIp("127.0.0.1");
    // getMacByIp prints the interface name it found, followed by a space and a newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), name + " \n");
    if (std::filesystem::exists("/sys/class/net/" + name + "/address")) {
        // A MAC address in text is six two-digit hex groups with five colons: 17 characters.
        EXPECT_EQ(mac.size(), 17u) << mac;
    }
}

TEST(NetUtil, LocalIpIsNeitherLoopbackNorEmptyText) {
    const std::string ip = getLocalIp();
    if (ip.empty()) GTEST_SKIP() << "no ordinary IPv4 interface";
    in_addr parsed{};
    EXPECT_NE(inet_aton(ip.c_str(), &parsed), 0) << ip;
    EXPECT_NE(getIfNameByIp(parsed), "lo");
}

}  // namespace
