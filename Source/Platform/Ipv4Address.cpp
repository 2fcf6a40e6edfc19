/*
 * Converts IPv4 addresses between dotted-decimal text and a 32-bit value held in network byte
 * order, with htonl and ntohl bridging to host order.
 */
#include "Ipv4Address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::optional<Ipv4Address> Ipv4Address::parse (const std::string& text)
{
    // inet_pton stops at an embedded NUL; such text is not an address either.
    if (text.find ('\0') != std::string::npos)
        return std::nullopt;

    in_addr parsed {};

    // inet_pton returns 1 only for a valid address; 0 and -1 both end in nullopt.
    if (inet_pton (AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;

    return fromNetworkOrder (parsed.s_addr);
}

Ipv4Address Ipv4Address::fromNetworkOrder (uint32_t value) noexcept
{
    Ipv4Address address;
    address.networkOrder = value;
    return address;
}

Ipv4Address Ipv4Address::fromHostOrder (uint32_t value) noexcept
{
    return fromNetworkOrder (htonl (value));
}

uint32_t Ipv4Address::toHostOrder() const noexcept
{
    return ntohl (networkOrder);
}

std::string Ipv4Address::toString() const
{
    const auto value = toHostOrder();

    // Octets come from the host-order value, highest first: 0xc0a80114 gives 192, 168, 1 and 20.
    return std::to_string ((value >> 24) & 0xff) + "." + std::to_string ((value >> 16) & 0xff) + "."
           + std::to_string ((value >> 8) & 0xff) + "." + std::to_string (value & 0xff);
}
