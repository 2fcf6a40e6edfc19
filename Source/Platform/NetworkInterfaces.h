#pragma once

#include "Ipv4Address.h"

#include <string>
#include <vector>

/** The computer's IPv4 interfaces, as the discovery needs them.

    One entry per IPv4 address of an interface that is up, in the order the system lists
    them (interface index order). Loopback interfaces are left out: no unit can answer a
    broadcast there. An interface with several addresses gives one entry per address.

    Lists the network namespace of the calling thread. Any thread; nothing is cached.
*/
class NetworkInterfaces
{
public:
    struct Entry
    {
        std::string name; ///< the interface's name ("eth0")
        Ipv4Address address;
        Ipv4Address netmask;
        bool canBroadcast = false; ///< IFF_BROADCAST: the subnet has a broadcast address
    };

    /** @returns the entries; empty when there are none or the system refuses the list. */
    static std::vector<Entry> listIpv4();

    /** The address a broadcast on this entry goes to: (address AND mask) OR (NOT mask when
        the interface can broadcast, else 0), in host byte order.
    */
    static uint32_t broadcastAddressOf (const Entry& entry) noexcept;
};
