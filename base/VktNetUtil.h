#pragma once

#include <netinet/in.h>
#include <net/if.h>

#include <string>

// Copies the name of the interface holding the IPv4 address into `name`, which
// must hold IFNAMSIZ bytes; the copy is always terminated. Null when no
// interface holds the address.
char* getIfNameByIp(const struct in_addr& address, char* name);
// The interface name, of any length; empty when none holds the address.
std::string getIfNameByIp(const struct in_addr& address);
// The first IPv4 address of an interface other than "lo" and "vir*"; empty when none.
std::string getLocalIp();
// MAC address text of the interface holding ip (first line of its
// /sys/class/net/<name>/address); empty when none. Prints "<name> \n" when found.
std::string getMacByIp(const std::string& ip);
