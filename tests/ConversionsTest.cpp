#include "Core/Conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <string>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
// Bug: a number text that changes with the locale the host has set, or stream formatting
// that is not the default one (fixed notation, other precision, trailing zeros).
struct FloatTextCase
{
    float in;
    const char* expected;
};

const FloatTextCase floatTexts[] = {
    { 0.001f, "0.001" },
    { 0.0001f, "0.0001" },
    { 1234567.0f, "1.23457e+06" },
    { 0.1f, "0.1" },
    { 100.0f, "100" },
    { 1e-05f, "1e-05" },
    { 0.5f, "0.5" },
    { -2.5f, "-2.5" },
    { 0.0f, "0" },
    { 123456.0f, "123456" },
    { 2.25f, "2.25" },
    { std::numeric_limits<float>::infinity(), "inf" },
    { -std::numeric_limits<float>::infinity(), "-inf" },
    { std::numeric_limits<float>::quiet_NaN(), "nan" },
    { -std::numeric_limits<float>::quiet_NaN(), "-nan" },
};

struct IntTextCase
{
    const char* in;
    int expected;
};

const IntTextCase intTexts[] = {
    { "  42abc", 42 },
    { "abc", 0 },
    { "", 0 },
    { "-17", -17 },
    { "+8", 8 },
    { "\t\r\n 7", 7 },
    { "3.9", 3 },
    { "1,5", 1 },
    { "- 5", 0 },
    { "+-5", 0 },
    { "-", 0 },
    { "0x10", 0 },
    { "007", 7 },
    { "2147483647", INT_MAX },
    { "-2147483648", INT_MIN },
    { "2147483648", INT_MAX },
    { "-2147483649", INT_MIN },
    { "99999999999999999999999", INT_MAX },
    { "-99999999999999999999999", INT_MIN },
};

enum class Kind
{
    value,
    nan,
    failure
};

struct FloatParseCase
{
    const char* in;
    Kind kind;
    float expected;
    bool negative;
};

const FloatParseCase floatParses[] = {
    { "0.5;", Kind::value, 0.5f, false },
    { "  1.5e3x", Kind::value, 1500.0f, false },
    { "-2.25", Kind::value, -2.25f, true },
    { "+.5", Kind::value, 0.5f, false },
    { "1,5", Kind::value, 1.0f, false },
    { "0x1p3", Kind::value, 8.0f, false },
    { "0X1.8", Kind::value, 1.5f, false },
    { "inf", Kind::value, std::numeric_limits<float>::infinity(), false },
    { "-Infinity", Kind::value, -std::numeric_limits<float>::infinity(), true },
    { "nan", Kind::nan, 0.0f, false },
    { "-nan", Kind::nan, 0.0f, true },
    { "NAN(123)", Kind::nan, 0.0f, false },
    { "1e-50", Kind::value, 0.0f, false },
    { "abc", Kind::failure, 0.0f, false },
    { "", Kind::failure, 0.0f, false },
    { "   ", Kind::failure, 0.0f, false },
    { ";0.5", Kind::failure, 0.0f, false },
    { "e5", Kind::failure, 0.0f, false },
    { "1e39", Kind::failure, 0.0f, false },
    { "-1e39", Kind::failure, 0.0f, false },
    { "3.5e38", Kind::failure, 0.0f, false },
};

void expectAllTables()
{
    for (const auto& c : floatTexts)
        EXPECT_EQ (FloatToString (c.in), c.expected) << c.expected;

    for (const auto& c : intTexts)
        EXPECT_EQ (StringToInt (c.in), c.expected) << "\"" << c.in << "\"";

    for (const auto& c : floatParses)
    {
        const auto result = StringToFloat (c.in);

        switch (c.kind)
        {
            case Kind::failure:
                EXPECT_FALSE (result.has_value()) << "\"" << c.in << "\" gave " << result.value_or (0.0f);
                break;

            case Kind::nan:
                ASSERT_TRUE (result.has_value()) << c.in;
                EXPECT_TRUE (std::isnan (*result)) << c.in;
                EXPECT_EQ (std::signbit (*result), c.negative) << c.in;
                break;

            case Kind::value:
                ASSERT_TRUE (result.has_value()) << c.in;
                EXPECT_EQ (*result, c.expected) << c.in;
                EXPECT_EQ (std::signbit (*result), c.negative) << c.in;
                break;
        }
    }

    const struct
    {
        int in;
        const char* expected;
    } ints[] = { { 0, "0" },
                 { -5, "-5" },
                 { 1234567, "1234567" },
                 { INT_MAX, "2147483647" },
                 { INT_MIN, "-2147483648" } };

    for (const auto& c : ints)
        EXPECT_EQ (IntToString (c.in), c.expected) << c.expected;
}

/** Makes a locale with a decimal comma and digit grouping the global one, in C and in C++,
    for as long as it lives. Uses de_DE.UTF-8 when the system has it, else builds it into a
    temporary folder with localedef (needs Debian's locales package).
*/
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        if (! use())
        {
            const auto base = std::filesystem::temp_directory_path() / "velmora-locale-XXXXXX";
            std::string pattern = base.string();

            if (::mkdtemp (pattern.data()) == nullptr)
                return;

            folder = pattern;
            const auto command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";

            if (std::system (command.c_str()) != 0)
                return;

            ::setenv ("LOCPATH", folder.c_str(), 1);

            if (! use())
                return;
        }

        // Only a locale that really writes "1,5" proves anything.
        char text[16] {};
        std::snprintf (text, sizeof (text), "%.1f", 1.5);
        active = std::string (text) == "1,5";
    }

    ~DecimalCommaLocale()
    {
        std::setlocale (LC_ALL, "C");
        std::locale::global (std::locale::classic());
        ::unsetenv ("LOCPATH");

        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

    bool active = false;

private:
    static bool use()
    {
#if defined(__SANITIZE_ADDRESS__)
        // glibc's newlocale keeps a copy of LOCPATH it never frees; that is not ours to find.
        __lsan::ScopedDisabler glibcLocaleCopy;
#endif

        try
        {
            std::locale::global (std::locale ("de_DE.UTF-8"));
        }
        catch (const std::exception&)
        {
            return false;
        }

        return std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;
    }

    std::string folder;
};
} // namespace

//==============================================================================
// Bug: any entry of the conversion tables wrong in the classic "C" locale.
TEST (ConversionsTest, TablesInTheClassicLocale)
{
    expectAllTables();
}

// Bug: a host that sets a locale with a decimal comma ("1,5") and "." grouping changes the
// texts of requests, replies and files.
TEST (ConversionsTest, TablesUnderADecimalCommaLocale)
{
    DecimalCommaLocale locale;

    if (! locale.active)
        GTEST_SKIP() << "no locale with a decimal comma can be made here";

    expectAllTables();
    EXPECT_EQ (StringToFloat ("1.5").value_or (0.0f), 1.5f);
}
