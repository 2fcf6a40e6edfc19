#include "Core/UnitProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
// A status text as the unit writes it: rows joined by "],[", numbers by ", ".
std::string statusText (const std::string& key, int meter, int firstValue = 0)
{
    std::ostringstream out;
    out << "{\"" << key << "\":[[";
    for (int r = 0; r < 14; ++r)
    {
        if (r > 0)
            out << "],[";
        out << (r == 0 ? firstValue : r) << ", " << 100 + r << ", " << -r << ", 7, " << (r % 2);
    }
    out << "]], \"meter\": " << meter << "}";
    return out.str();
}
} // namespace

// The parser must find every number at its fixed place; one slip shifts the whole table.
TEST (UnitProtocolTest, StatusTextFillsEveryRowAndTheMeter)
{
    const auto parsed = UnitProtocol::parseStatusText (statusText ("data", 200, 5));

    for (int r = 0; r < 14; ++r)
    {
        EXPECT_EQ (parsed.rows[r][0], r == 0 ? 5.0f : (float) r) << "row " << r;
        EXPECT_EQ (parsed.rows[r][1], 100.0f + r) << "row " << r;
        EXPECT_EQ (parsed.rows[r][2], (float) -r) << "row " << r;
        EXPECT_EQ (parsed.rows[r][3], 7.0f) << "row " << r;
        EXPECT_EQ (parsed.rows[r][4], (float) (r % 2)) << "row " << r;
    }

    ASSERT_TRUE (parsed.meterIndex.has_value());
    EXPECT_EQ (*parsed.meterIndex, 200);
}

// HTTP headers before the body must be skipped, and decimals read as their whole part.
TEST (UnitProtocolTest, StatusTextInsideAnInfoReply)
{
    auto text =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nport : 40007\r\n" + statusText ("x", 0, 12);
    text.replace (text.find ("12, "), 2, "12.7");

    const auto parsed = UnitProtocol::parseStatusText (text);
    EXPECT_EQ (parsed.rows[0][0], 12.0f);
    EXPECT_EQ (parsed.rows[13][1], 113.0f);
    EXPECT_EQ (parsed.meterIndex.value_or (-1), 0);
}

// Damaged texts must give zeros, never a crash or a read past the end; a meter index
// outside the needle table must be refused.
TEST (UnitProtocolTest, DamagedStatusTexts)
{
    struct
    {
        const char* what;
        std::string text;
        bool hasMeter;
    } cases[] = {
        { "empty", "", false },
        { "no brace", "garbage without punctuation", false },
        { "brace only", "{", false },
        { "cut in the table", statusText ("k", 5).substr (0, 40), false },
        { "meter 256", statusText ("k", 256), false },
        { "meter -1", statusText ("k", -1), false },
        { "meter 255", statusText ("k", 255), true },
        { "cut after the key", "{\"k\"", false },
        { "cut after the colon", "x{\"status\":", false },
        { "cut inside the brackets", "{\"k\":[", false },
    };

    for (const auto& c : cases)
    {
        const auto parsed = UnitProtocol::parseStatusText (c.text);
        EXPECT_EQ (parsed.meterIndex.has_value(), c.hasMeter) << c.what;
    }

    EXPECT_EQ (UnitProtocol::parseStatusText ("no brace").rows[5][1], 0.0f);
}

// A blank between the key's colon and the table must not shift row 0 onto the bracket.
TEST (UnitProtocolTest, BlankBeforeTheTableStillReadsRowZero)
{
    auto text = statusText ("data", 7, 1);
    text.insert (text.find ("[["), " ");

    const auto parsed = UnitProtocol::parseStatusText (text);
    EXPECT_EQ (parsed.rows[0][0], 1.0f);
    EXPECT_EQ (parsed.rows[0][1], 100.0f);
    EXPECT_EQ (parsed.meterIndex.value_or (-1), 7);
}

// The knob request: first value as decimal, the rest truncated whole numbers, no trailing "/".
TEST (UnitProtocolTest, KnobRequestsAreBuiltByteForByte)
{
    struct
    {
        std::vector<UnitProtocol::Pair> pairs;
        const char* expected;
    } cases[] = {
        { {}, "" },
        { { { 6, 63.5f } }, "/knob?6/63.5" },
        { { { 6, 63.5f }, { 8, 99.9f } }, "/knob?6/63.5/8/99" },
        { { { 3, 0.25f }, { 2, -12.7f } }, "/knob?3/0.25/2/-12" },
        { { { 0, 1.0f } }, "/knob?0/1" },
        { { { 1, 1234567.0f } }, "/knob?1/1.23457e+06" },
        { { { 1, 0.5f }, { 3, NAN }, { 5, 3.0e10f }, { 7, -3.0e10f } },
          "/knob?1/0.5/3/0/5/2147483647/7/-2147483648" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UnitProtocol::buildKnobRequest (c.pairs), c.expected);
}

// The other requests keep their own number formats; the resend alone ends with "/".
TEST (UnitProtocolTest, ResendBrightnessAndBalanceRequests)
{
    EXPECT_EQ (UnitProtocol::buildResendRequest ({ 0.0f, 255.0f, 128.0f, 3.0f, 51.0f, 26.0f }),
               "/knob?1/0/3/255/5/128/7/3/9/51/2/26/");
    EXPECT_EQ (UnitProtocol::buildBrightnessRequest (7.9f), "/knob?13/7");
    EXPECT_EQ (UnitProtocol::buildBrightnessRequest (2147483648.0f), "/knob?13/2147483647");
    EXPECT_EQ (UnitProtocol::buildBalanceRequest (-0.25f), "/balance?-0.25");
}

// A position is scaled into the row's range; an empty or broken range is unusable.
TEST (UnitProtocolTest, ScalingIntoAndOutOfRows)
{
    const std::array<float, 5> row { 50, 127, -127, 0, 0 };
    EXPECT_EQ (UnitProtocol::nearestStep (0.5f, row), 0.0f);
    EXPECT_EQ (UnitProtocol::nearestStep (1.0f, row), 127.0f);
    EXPECT_NEAR (*UnitProtocol::positionFromRow (row), (50.0f + 127.0f) / 254.0f, 1.0e-6f);

    const std::array<float, 5> nanValue { NAN, 5, 0, 0, 0 }, above { 9, 5, 0, 0, 0 };
    EXPECT_FALSE (UnitProtocol::positionFromRow (nanValue).has_value());
    EXPECT_EQ (UnitProtocol::positionFromRow (above).value_or (-1.0f), 1.0f);
}

// Catches a reversed range (maximum below minimum) refused as unusable although it scales, and
// an empty or non-finite range taken as usable.
TEST (UnitProtocolTest, OnlyEmptyOrNonFiniteRowsAreUnusable)
{
    struct
    {
        const char* name;
        std::array<float, 5> row;
        bool usable;
        float position;   // of the row's value, when usable
        float scaledHalf; // nearestStep (0.5), when usable
    } cases[] = {
        { "forward", { 3, 5, 1, 0, 0 }, true, 0.5f, 3.0f },
        { "reversed", { 4, 0, 5, 0, 0 }, true, 0.2f, 2.0f }, // the half step goes towards the maximum
        { "reversed negative", { -100, -127, 127, 0, 0 }, true, 0.8937008f, 0.0f },
        { "empty", { 3, 5, 5, 0, 0 }, false, 0, 0 },
        { "infinite maximum", { 3, INFINITY, 0, 0, 0 }, false, 0, 0 },
        { "infinite minimum", { 3, 5, -INFINITY, 0, 0 }, false, 0, 0 },
        { "NaN maximum", { 3, NAN, 0, 0, 0 }, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (UnitProtocol::isUsableRow (c.row), c.usable) << c.name;
        const auto position = UnitProtocol::positionFromRow (c.row);
        ASSERT_EQ (position.has_value(), c.usable) << c.name;

        if (! c.usable)
            continue;

        EXPECT_NEAR (*position, c.position, 1.0e-6f) << c.name;
        EXPECT_EQ (UnitProtocol::nearestStep (0.5f, c.row), c.scaledHalf) << c.name;
        EXPECT_EQ (UnitProtocol::nearestStep (*position, c.row), c.row[0]) << c.name;
    }
}

// The port sits seven characters after "port"; what is not there reads as no port at all.
TEST (UnitProtocolTest, StatusPortFromInfoReplies)
{
    struct
    {
        const char* reply;
        int expected;
    } cases[] = {
        { "HTTP/1.1 200 OK\r\n\r\n\"port\": 40007, more", 40007 },
        { "xport : 4029", 4029 },
        { "xport : 40", 40 },
        { "xport : 123456", 12345 },
        { "xport : 99999", 0 },
        { "xport : 0", 0 },
        { "xport : -5", 0 },
        { "port : 4029", 0 },
        { "xport :", 0 },
        { "no marker here", 0 },
        { "po", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UnitProtocol::parseStatusPort (c.reply), c.expected) << c.reply;
}

// The serial is cut at a fixed offset; a reply without one must not yield garbage.
TEST (UnitProtocolTest, SerialFromDinfoReplies)
{
    EXPECT_EQ (UnitProtocol::parseSerial ("..{SNR: \"VM10000001\", dname: x").value_or ("?"), "VM10000001");
    EXPECT_EQ (UnitProtocol::parseSerial ("..{SNR: \"VM1").value_or ("?"), "VM1");
    EXPECT_FALSE (UnitProtocol::parseSerial ("..{SNR: \"").has_value());
    EXPECT_FALSE (UnitProtocol::parseSerial ("no serial").has_value());

    EXPECT_TRUE (UnitProtocol::containsError404 ("HTTP/1.1 Error 404"));
    EXPECT_FALSE (UnitProtocol::containsError404 ("Error 404 at the start"));
    EXPECT_FALSE (UnitProtocol::containsError404 ("Error 40"));
}

// Catches a firmware number read from the wrong characters, past the reply's end, or a
// negative number taken for "no number" (it is lower than any required version).
TEST (UnitProtocolTest, FirmwareNumberFromDinfoReplies)
{
    const struct
    {
        std::string reply;
        std::optional<int> expected;
    } cases[] = {
        { "{FWVer: \"1.4.017\"}", 14017 },
        { "{FWVer: \"1.4.016\", mac: x}", 14016 },
        { "FWVer: \"x.4.017\"", 0 },         // no digit at character 0 stops the number
        { "FWVer: \"-.9.999\"", -9999 },     // a sign is read as atoi reads it
        { "FWVer: \"1.4.01", std::nullopt }, // cut short by the reply's end
        { "FWVer: \"1.4.017", 14017 },
        { "no marker", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UnitProtocol::readFirmwareNumber (c.reply), c.expected) << c.reply;
}
