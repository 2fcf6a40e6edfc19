// Host state blocks and preset files as a damaged project or a hostile file brings them.

#include "Controls/Knob.h"
#include "Core/Conversions.h"
#include "Core/GlobalData.h"
#include "Core/PresetText.h"
#include "Plugin/VelmoraProcessor.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace
{
class HostileInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<VelmoraProcessor>();
        processor->getKnobs()[0]->setValue (0.3, juce::sendNotificationSync);
    }

    void TearDown() override { processor.reset(); }

    float knob0() const { return (float) processor->getKnobs()[0]->getValue(); }

    void restoreText (const std::string& text)
    {
        std::string block = "VC2!";
        const auto length = (uint32_t) text.size();

        for (int shift = 0; shift < 32; shift += 8)
            block += (char) ((length >> shift) & 0xffu);

        block += text;
        processor->setStateInformation (block.data(), (int) block.size());
    }

    std::string writePreset (const char* name, const std::string& text)
    {
        const auto file = home.getPath().getChildFile (name);
        file.replaceWithData (text.data(), text.size());
        return file.getFullPathName().toStdString();
    }

    static std::string nested (int depth)
    {
        std::string text;
        text.reserve ((size_t) depth * 8);

        for (int i = 0; i < depth; ++i)
            text += "<a>";

        for (int i = 0; i < depth; ++i)
            text += "</a>";

        return text;
    }

    TempHome home;
    std::unique_ptr<VelmoraProcessor> processor;
};
} // namespace

// Bug: a knob index past the int range wraps negative, passes the "below the knob count"
// check and writes before the parameter table (the host crashes).
TEST_F (HostileInputTest, DamagedKnobTagsAreIgnoredInStateAndPreset)
{
    const char* tags[] = { "Knob2147483648", "Knob4294967295", "Knob-1", "Knob9",
                           "Knob99999999999999999999" };

    for (const auto* tag : tags)
    {
        const std::string body =
            std::string ("<Root><") + tag + ">0.7</" + tag + "><Knob1>0.5</Knob1></Root>";

        restoreText (body);
        EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f) << "state " << tag;
        EXPECT_NEAR (processor->getKnobs()[1]->getValue(), 0.5, 1.0e-6) << "state " << tag;

        processor->getKnobs()[1]->setValue (0.2, juce::sendNotificationSync);
        processor->LoadPreset (writePreset ("damaged.fxb", "\n" + body));
        EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f) << "preset " << tag;
        EXPECT_NEAR (processor->getKnobs()[1]->getValue(), 0.5, 1.0e-6) << "preset " << tag;
    }
}

// Bug: a deeply nested text overflows the stack inside the XML parser (the host crashes).
TEST_F (HostileInputTest, DeeplyNestedTextsDoNotParse)
{
    const auto deep = "<Root><Knob0>0.7</Knob0>" + nested (200000) + "</Root>";

    restoreText (deep);
    EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f);
    EXPECT_FALSE (processor->isRestorePending()) << "a refused block restores nothing, not even the defaults";

    processor->LoadPreset (writePreset ("deep.fxb", "\n" + deep));
    EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f);

    // Shallow texts still apply.
    processor->LoadPreset (
        writePreset ("shallow.fxb", "\n<Root><Knob0>0.7</Knob0>" + nested (20) + "</Root>"));
    EXPECT_NEAR (knob0(), 0.7f, 1.0e-6f);
}

// Bug: a processing instruction followed by text inside an element makes the XML parser loop
// for ever (the host's thread hangs).
TEST_F (HostileInputTest, InstructionInsideAnElementDoesNotParse)
{
    const std::string body = "<Root><Knob0>0.7</Knob0><?x?>text</Root>";

    restoreText (body);
    EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f);

    processor->LoadPreset (writePreset ("instruction.fxb", "\n" + body));
    EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f);
}

// Bug: a NUL or an unpaired UTF-16 surrogate reaches JUCE's strings, which then read past
// their end (heap overflow); or a file in an encoding a user may well have written (UTF-8 with
// or without its mark, Windows-1252 from a hand edit, UTF-16 in either order with characters
// beyond the first plane) is refused.
TEST_F (HostileInputTest, PresetFilesInEveryUsableEncodingLoadAndNothingElse)
{
    const auto utf16 = [] (const std::u16string& text, bool bigEndian)
    {
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (const auto unit : text)
        {
            const char high = (char) (unit >> 8), low = (char) (unit & 0xff);
            bytes += bigEndian ? std::string ({ high, low }) : std::string ({ low, high });
        }
        return bytes;
    };

    const struct
    {
        const char* what;
        std::string bytes;
        float knob0; // 0.3: refused, unchanged
    } cases[] = {
        { "plain UTF-8", "\n<Root><Knob0>0.7</Knob0></Root>", 0.7f },
        { "UTF-8 with its mark", "\xef\xbb\xbf\n<Root><Knob0>0.6</Knob0></Root>", 0.6f },
        { "Windows-1252 comment", "\n<Root><!-- caf\xe9 \x80 \x81 --><Knob0>0.5</Knob0></Root>", 0.5f },
        { "overlong NUL read as Windows-1252", "\n<Root><Knob0>0.45</Knob0>\xc0\x80</Root>", 0.45f },
        { "UTF-16LE", utf16 (u"\n<Root><Knob0>0.4</Knob0></Root>", false), 0.4f },
        { "UTF-16LE with an emoji", utf16 (u"\n<Root><!-- \U0001F3B8 --><Knob0>0.35</Knob0></Root>", false),
          0.35f },
        { "UTF-16BE with an emoji", utf16 (u"\n<Root><!-- \U0001F3B8 --><Knob0>0.25</Knob0></Root>", true),
          0.25f },
        { "a NUL byte", "\n<Root><Knob0>0.7</Knob0>\0\xc0</Root>"s, 0.3f },
        { "a NUL byte in valid UTF-8", "\n<Root><Knob0>0.7</Knob0>\0</Root>"s, 0.3f },
        { "UTF-16 NUL", utf16 (u"\n<Root><Knob0>0.7</Knob0>"s + u'\0' + u"</Root>", false), 0.3f },
        { "UTF-16 lone high surrogate", utf16 (u"\n<Root><Knob0>0.7</Knob0>\xd83c</Root>", false), 0.3f },
        { "UTF-16 lone low surrogate", utf16 (u"\n<Root><Knob0>0.7</Knob0>\xdf38</Root>", false), 0.3f },
        { "UTF-16 high surrogate at the end", utf16 (u"\n<Root><Knob0>0.7</Knob0></Root>\xd83c", false),
          0.3f },
    };

    for (const auto& c : cases)
    {
        processor->getKnobs()[0]->setValue (0.3, juce::sendNotificationSync);
        processor->LoadPreset (writePreset ("preset.fxb", c.bytes));
        EXPECT_NEAR (knob0(), c.knob0, 1.0e-6f) << c.what;

        const auto decoded = PresetText::decodePresetFile (c.bytes);
        if (decoded.has_value())
            EXPECT_TRUE (IsValidUtf8 (*decoded) && decoded->find ('\0') == std::string::npos) << c.what;
    }

    EXPECT_EQ (PresetText::decodePresetFile ("caf\xe9 \x80\x9f"), "caf\xc3\xa9 \xe2\x82\xac\xc5\xb8");
    EXPECT_EQ (PresetText::decodePresetFile (utf16 (u"\U0001F3B8", false)), "\xf0\x9f\x8e\xb8");
}

// Bug: a FIFO as preset path blocks the message thread for ever; a huge or non-regular file is
// read whole.
TEST_F (HostileInputTest, PresetPathsThatAreNoSmallRegularFileAreIgnored)
{
    const auto fifo = home.getPath().getChildFile ("fifo.fxb").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    const auto big = "\n<Root><Knob0>0.7</Knob0>" + std::string (1024 * 1024, ' ') + "</Root>";
    const std::string paths[] = { fifo, writePreset ("big.fxb", big),
                                  home.getPath().getFullPathName().toStdString() };

    for (const auto& path : paths)
    {
        auto loading = std::async (std::launch::async, [this, path] { processor->LoadPreset (path); });

        if (loading.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            // Free the stuck reader so the test can end.
            const int writer = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);

            ADD_FAILURE() << path << " blocked the loader";
        }

        loading.wait();
        EXPECT_NEAR (knob0(), 0.3f, 1.0e-6f) << path;
    }
}

//==============================================================================
// Bug: an index that overflows while being read, a negative or too large one accepted, or a tag
// with more than digits after "Knob" taken.
TEST (PresetTextTest, KnobIndexAcceptsOnlyTheNineKnobTags)
{
    const struct
    {
        const char* tag;
        int knobCount;
        int expected; // -1: refused
    } cases[] = {
        { "Knob0", 9, 0 },           { "Knob8", 9, 8 },           { "Knob08", 9, 8 },
        { "Knob9", 9, -1 },          { "Knob9", 12, -1 },         { "Knob5", 5, -1 },
        { "Knob4", 5, 4 },           { "Knob", 9, -1 },           { "Knob-1", 9, -1 },
        { "Knob+1", 9, -1 },         { "Knob1a", 9, -1 },         { "knob1", 9, -1 },
        { "Knob2147483648", 9, -1 }, { "Knob4294967295", 9, -1 }, { "Knob4294967296", 9, -1 },
    };

    for (const auto& c : cases)
    {
        const juce::XmlElement child (c.tag);
        EXPECT_EQ (PresetText::knobIndex (child, c.knobCount).value_or (-1), c.expected) << c.tag;
    }
}

// Bug: a text that the parser would recurse into deeper than the limit let through (through
// tricks the parser reads differently from a naive count), or a plain text refused.
TEST (PresetTextTest, OnlyPlainShallowXmlParses)
{
    auto depth = [] (int n, const std::string& inner = "x")
    {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "<a b=\"1\">";
        text += inner;
        for (int i = 0; i < n; ++i)
            text += "</a>";
        return text;
    };

    const struct
    {
        const char* label;
        std::string text;
        bool parses;
    } cases[] = {
        { "own preset", "<Root><Knob0>0.5</Knob0><Bypass>1</Bypass></Root>", true },
        { "header, comment, CDATA, references",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><Root a='&lt;&#60;&#x3c;'><![CDATA[<<]]>"
          "&amp;<e/></Root>trailing",
          true },
        { "at the limit", depth (PresetText::deepestNesting), true },
        { "one past the limit", depth (PresetText::deepestNesting + 1), false },
        { "empty elements do not nest",
          "<Root>" + std::string (1000, ' ') + depth (5, "<e/><e/>") + "</Root>", true },
        { "document type", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", false },
        { "unquoted attribute hides nothing", "<Root a=b>" + depth (40) + "</Root>", false },
        { "quote without = hides nothing", "<Root \"" + depth (40) + "\"/>", false },
        { "reference that skips a quote", "<Root a=\"&#x\"" + depth (40) + "\"/>", false },
        { "blank before the tag name", "< Root></Root>", false },
        { "closing tags in a value do not count", "<Root a=\"</a></a>\">" + depth (32) + "</Root>", false },
        { "unterminated comment", "<Root><!-- </Root>", false },
        { "no root", "just text", false },
        { "broken UTF-8 in CDATA", "<Root><![CDATA[\xf0\x80]]></Root>", false },
        { "broken UTF-8 in a comment", "<Root><!-- \xe2\x82 --></Root>", false },
        { "instruction inside the root", "<Root><?x?>text</Root>", false },
        { "UTF-8 text", "<Root>Ger\xc3\xa4t</Root>", true },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (
            PresetText::isPlainShallowXml (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())),
            c.parses)
            << c.label;
    }
}
