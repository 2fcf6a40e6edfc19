/*
 * Reads the system's interface address list on each call and keeps the IPv4 entries of interfaces
 * that are up and not loopback; broadcastAddressOf then derives one entry's broadcast target in
 * host byte order.
 */
#include "NetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
Ipv4Address addressOf (const sockaddr* socketAddress)
{
    return Ipv4Address::fromNetworkOrder (
        reinterpret_cast<const sockaddr_in*> (socketAddress)->sin_addr.s_addr);
}
} // namespace

std::vector<NetworkInterfaces::Entry> NetworkInterfaces::listIpv4()
{
    std::vector<Entry> entries;
    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return entries;

    for (const auto* item = list; item != nullptr; item = item->ifa_next)
    {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
            continue;

        if ((item->ifa_flags & IFF_LOOPBACK) != 0 || (item->ifa_flags & IFF_UP) == 0)
            continue;

        Entry entry;
        entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
        entry.address = addressOf (item->ifa_addr);

        // Without a netmask the mask stays 0, so a broadcast-capable entry then gives
        // 255.255.255.255.
        if (item->ifa_netmask != nullptr)
            entry.netmask = addressOf (item->ifa_netmask);

        entry.canBroadcast = (item->ifa_flags & IFF_BROADCAST) != 0;
        entries.push_back (std::move (entry));
    }

    ::freeifaddrs (list);
    return entries;
}

uint32_t NetworkInterfaces::broadcastAddressOf (const Entry& entry) noexcept
{
    const auto address = entry.address.toHostOrder();
    const auto mask = entry.netmask.toHostOrder();
    return (address & mask) | (entry.canBroadcast ? ~mask : 0u);
}
