/*
 * Looks up IPv4 interfaces through getifaddrs: it maps an address to its interface name, picks a
 * local address, and reads an interface's MAC text from sysfs. getMacByIp chains these steps: it
 * parses the address text, finds the interface name, then reads that interface's address file.
 */
#include "base/VktNetUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>

std::string getIfNameByIp(const struct in_addr& address) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    // The loop only breaks and never returns, so every pass after a successful getifaddrs reaches
    // freeifaddrs.
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // Only IPv4 entries are compared; entries without an address are skipped.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        if (in->sin_addr.s_addr != address.s_addr) continue;
        found = it->ifa_name != nullptr ? it->ifa_name : "";
        break;
    }
    freeifaddrs(list);
    return found;
}

char* getIfNameByIp(const struct in_addr& address, char* name) {
    if (name == nullptr) return nullptr;
    const std::string found = getIfNameByIp(address);
    if (found.empty()) return nullptr;
    // snprintf keeps at most IFNAMSIZ-1 characters plus the NUL, so a longer name is cut short.
    std::snprintf(name, IFNAMSIZ, "%s", found.c_str());
    return name;
}

std::string getLocalIp() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string result;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const char* name = it->ifa_name != nullptr ? it->ifa_name : "";
        // The first entry in getifaddrs order that passes this name filter wins.
        if (std::strncmp(name, "vir", 3) == 0 || std::strcmp(name, "lo") == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
        result = text;
        break;
    }
    freeifaddrs(list);
    return result;
}

std::string getMacByIp(const std::string& ip) {
    struct in_addr address;
    // inet_aton returns 0 on text it cannot parse, which gives an empty result.
    if (inet_aton(ip.c_str(), &address) == 0) return "";
    const std::string name = getIfNameByIp(address);
    if (!name.empty()) std::printf("%s \n", name.c_str());
    // An interface name never holds '/', but one from elsewhere must not leave the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return "";
    }
    std::ifstream in("/sys/class/net/" + name + "/address");
    std::string line;
    // getline drops the newline, so only the first line is returned, without it.
    if (!in || !std::getline(in, line)) return "";
    return line;
}
