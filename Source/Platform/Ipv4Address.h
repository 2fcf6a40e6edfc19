#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** An IPv4 address, kept in network byte order.

    Text is read strictly: only the four-part dotted decimal form that inet_pton accepts
    ("192.168.1.20"). Shortened forms ("127.1"), octal or hex parts, surrounding blanks or a
    trailing line end are refused instead of being turned into some other address.

    A plain value type; safe to copy between threads.
*/
class Ipv4Address
{
public:
    Ipv4Address() = default;

    /** Parses dotted decimal text. Any thread.
        @returns the address, or std::nullopt for anything that is not exactly a dotted quad.
    */
    static std::optional<Ipv4Address> parse (const std::string& text);

    /** Wraps a value in network byte order (as in in_addr::s_addr). */
    static Ipv4Address fromNetworkOrder (uint32_t value) noexcept;

    /** Wraps a value in host byte order (192.168.1.20 is 0xc0a80114). */
    static Ipv4Address fromHostOrder (uint32_t value) noexcept;

    /** The four octets in decimal, first octet first, without leading zeros. */
    std::string toString() const;

    uint32_t toNetworkOrder() const noexcept { return networkOrder; }
    uint32_t toHostOrder() const noexcept;

    bool operator== (const Ipv4Address& other) const noexcept { return networkOrder == other.networkOrder; }
    bool operator!= (const Ipv4Address& other) const noexcept { return networkOrder != other.networkOrder; }

private:
    uint32_t networkOrder = 0;
};
