#include "Platform/PresetFiles.h"
#include "support/TempHome.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class PresetFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        top = home.getPath().getFullPathName().toStdString();
        folder = top + "/Presets";
        ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0);
    }

    void write (const std::string& relative, const std::string& text)
    {
        std::ofstream (top + "/" + relative, std::ios::binary) << text;
    }

    std::string read (const std::string& relative)
    {
        std::ifstream in (top + "/" + relative, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (const auto& e : PresetFiles::listFolder (folder))
            names.push_back ((e.isFolder ? "D:" : "F:") + e.name);
        return names;
    }

    TempHome home;
    std::string top, folder;
};
} // namespace

// A name that can climb out of its folder, or that the file system cannot hold, must never
// reach a path; every harmless byte sequence must.
TEST (PresetNameTest, OnlyNamesThatStayInTheirFolderAreAccepted)
{
    const struct
    {
        std::string name;
        bool accepted;
    } cases[] = {
        { "../x", false },
        { "/tmp/x", false },
        { "a/b", false },
        { ".", false },
        { "..", false },
        { "", false },
        { std::string ("a\0b", 3), false },
        { std::string (256, 'n'), false },
        { std::string (255, 'n'), true },
        { "$(touch X)", true },
        { "\"quoted\" 'x'", true },
        { "a;b", true },
        { "trailing ", true },
        { "a\\b", true },
        { "tab\there", true },
        { "Grüße ✓", true },
        { "...", true },
        { ".fxb", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetFiles::isAcceptableName (c.name), c.accepted) << "[" << c.name << "]";
}

// The listing must hide everything that is not a usable preset or folder (links out of the
// tree, FIFOs that would block a read, names that could not be typed again), show
// folders first and sort each group without regard to case.
TEST_F (PresetFilesTest, ListingShowsOnlyUsableEntriesSortedFoldersFirst)
{
    write ("Presets/beta.fxb", "b");
    write ("Presets/Alpha.fxb", "a");
    write ("Presets/.dot.fxb", "d");
    write ("Presets/notes.txt", "t");
    ASSERT_EQ (::mkdir ((folder + "/zeta").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((folder + "/Eta").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((folder + "/.hidden").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((folder + "/locked").c_str(), 0555), 0);
    ASSERT_EQ (::mkfifo ((folder + "/Fifo.fxb").c_str(), 0666), 0);
    ASSERT_EQ (::symlink ("/tmp", (folder + "/outside").c_str()), 0);
    ASSERT_EQ (::symlink ("beta.fxb", (folder + "/linked.fxb").c_str()), 0);
    ASSERT_EQ (::symlink ("gone.fxb", (folder + "/dangling.fxb").c_str()), 0);
    write ("Presets/bad\xff\xfe.fxb", "x");

    // Root may write anything; the owner's write bit is what the listing looks at.
    const std::vector<std::string> expected = { "D:Eta",      "D:zeta",       "F:.dot.fxb", "F:Alpha.fxb",
                                                "F:beta.fxb", "F:linked.fxb", "F:notes.txt" };
    EXPECT_EQ (listedNames(), expected);
}

// A folder with more entries than the page's table must be cut, not overrun it; an unreadable
// folder lists nothing.
TEST_F (PresetFilesTest, ListingStopsAtItsLimit)
{
    for (int i = 0; i < 130; ++i)
        write ("Presets/p" + std::to_string (1000 + i) + ".fxb", "x");

    const auto entries = PresetFiles::listFolder (folder);
    ASSERT_EQ (entries.size(), PresetFiles::maxEntries);
    EXPECT_EQ (entries.front().name, "p1000.fxb");
    EXPECT_TRUE (PresetFiles::listFolder (folder + "/missing").empty());
    EXPECT_TRUE (PresetFiles::listFolder ("").empty());
}

// POSIX rename replaces silently: a rename onto any existing name must fail and change
// nothing, while a case-only change on a case-sensitive file system must work.
TEST_F (PresetFilesTest, RenameNeverReplaces)
{
    const struct
    {
        const char* to;
        bool renamed;
    } cases[] = {
        { "Taken.fxb", false }, { "EmptyFolder", false }, { "FullFolder", false },
        { "SOFT.fxb", true },   { "a\\b", true },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        const auto base = caseHome.getPath().getFullPathName().toStdString();
        std::ofstream (base + "/Soft.fxb") << "soft";
        std::ofstream (base + "/Taken.fxb") << "taken";
        ::mkdir ((base + "/EmptyFolder").c_str(), 0777);
        ::mkdir ((base + "/FullFolder").c_str(), 0777);
        std::ofstream (base + "/FullFolder/in.fxb") << "in";
        auto expected = snapshotTree (base);

        EXPECT_EQ (PresetFiles::renameNoReplace (base + "/Soft.fxb", base + "/" + c.to), c.renamed) << c.to;

        if (c.renamed)
        {
            expected.erase ("Soft.fxb");
            expected[c.to] = "file:soft";
        }

        EXPECT_EQ (snapshotTree (base), expected) << c.to;
    }
}

// Copying must read the source before it touches the target: a copy onto itself, from a
// vanished source or from a FIFO leaves everything as it was, and a refused replace too.
TEST_F (PresetFilesTest, CopyNeverDestroysTheTarget)
{
    write ("Presets/A.fxb", "source");
    write ("Presets/Other.fxb", "other");
    ASSERT_EQ (::mkfifo ((folder + "/Pipe.fxb").c_str(), 0666), 0);
    ASSERT_EQ (::mkdir ((folder + "/Sub").c_str(), 0777), 0);
    write ("Presets/Sub/A.fxb", "old");
    ASSERT_EQ (::mkdir ((folder + "/Sub/Folder.fxb").c_str(), 0777), 0);
    const auto before = snapshotTree (top);
    using R = PresetFiles::CopyResult;

    const struct
    {
        std::string source, target;
        bool replace;
        R result;
    } unchanged[] = {
        { "A.fxb", "A.fxb", true, R::sameFile },
        { "Gone.fxb", "Other.fxb", true, R::sourceUnreadable },
        { "Pipe.fxb", "Other.fxb", true, R::sourceUnreadable },
        { "A.fxb", "Sub/A.fxb", false, R::targetExists },
        { "A.fxb", "Sub/Folder.fxb", true, R::failed },
        { "A.fxb", "Sub/Folder.fxb", false, R::targetExists },
    };

    for (const auto& c : unchanged)
    {
        EXPECT_EQ (PresetFiles::copyFile (folder + "/" + c.source, folder + "/" + c.target, c.replace),
                   c.result)
            << c.source << " -> " << c.target;
        EXPECT_EQ (snapshotTree (top), before) << c.source << " -> " << c.target;
    }

    EXPECT_EQ (PresetFiles::copyFile (folder + "/A.fxb", folder + "/Sub/A.fxb", true), R::copied);
    EXPECT_EQ (read ("Presets/Sub/A.fxb"), "source");
    EXPECT_EQ (PresetFiles::copyFile (folder + "/A.fxb", folder + "/New.fxb", false), R::copied);
    EXPECT_EQ (read ("Presets/New.fxb"), "source");

    auto expected = before;
    expected["Presets/Sub/A.fxb"] = "file:source";
    expected["Presets/New.fxb"] = "file:source";
    EXPECT_EQ (snapshotTree (top), expected) << "no temporary file may be left behind";
}

// Delete must remove only the file named, never a folder, and follow no link.
TEST_F (PresetFilesTest, RemoveDeletesOnlyFiles)
{
    write ("Presets/A.fxb", "a");
    write ("target.fxb", "t");
    ASSERT_EQ (::mkdir ((folder + "/Empty").c_str(), 0777), 0);
    ASSERT_EQ (::symlink ((top + "/target.fxb").c_str(), (folder + "/link.fxb").c_str()), 0);
    auto expected = snapshotTree (top);

    EXPECT_FALSE (PresetFiles::removeFile (folder + "/Empty"));
    EXPECT_FALSE (PresetFiles::removeFile (folder + "/missing.fxb"));
    EXPECT_TRUE (PresetFiles::removeFile (folder + "/A.fxb"));
    EXPECT_TRUE (PresetFiles::removeFile (folder + "/link.fxb"));

    expected.erase ("Presets/A.fxb");
    expected.erase ("Presets/link.fxb");
    EXPECT_EQ (snapshotTree (top), expected);
}

// A name at the length limit must still be written (a long temporary name would not fit),
// and a write that cannot be made must leave no trace.
TEST_F (PresetFilesTest, WriteReplacingWorksUpToTheNameLimit)
{
    const std::string longest (251, 'n');

    EXPECT_TRUE (PresetFiles::writeFileReplacing (folder + "/" + longest + ".fxb", "one"));
    EXPECT_TRUE (PresetFiles::writeFileReplacing (folder + "/" + longest + ".fxb", "two"));
    EXPECT_EQ (read ("Presets/" + longest + ".fxb"), "two");

    const auto before = snapshotTree (top);
    EXPECT_FALSE (PresetFiles::writeFileReplacing (folder + "/" + longest + "n.fxb", "x"));
    EXPECT_FALSE (PresetFiles::writeFileReplacing (folder + "/missing/a.fxb", "x"));
    EXPECT_FALSE (PresetFiles::writeFileReplacing (folder, "x"));
    EXPECT_EQ (snapshotTree (top), before);
}
