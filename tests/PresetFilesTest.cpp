#include "Core/Conversions.h"
#include "Platform/PresetFiles.h"
#include "support/TempHome.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
        for (const auto& e : PresetFiles::listFolder (folder, IsValidUtf8))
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
    write ("Presets/overlong\xc0\xaf.fxb", "x");
    write ("Presets/surrogate\xed\xa0\x80.fxb", "x");
    write ("Presets/.vp0f945947", "a temporary of an unfinished save");

    // A folder without its owner's write bit (installed presets often are) is listed too.
    const std::vector<std::string> expected = { "D:Eta",      "D:locked",     "D:zeta",     "F:Alpha.fxb",
                                                "F:beta.fxb", "F:linked.fxb", "F:notes.txt" };
    EXPECT_EQ (listedNames(), expected);
}

// A folder with more entries than the page's fixed tables must still be listed whole: a
// preset cut from the listing is saved but never seen. An unreadable folder lists nothing.
TEST_F (PresetFilesTest, ListingShowsEveryEntry)
{
    for (int i = 0; i < 130; ++i)
        write ("Presets/p" + std::to_string (1000 + i) + ".fxb", "x");

    ASSERT_EQ (::mkdir ((folder + "/zz").c_str(), 0777), 0);

    const auto entries = PresetFiles::listFolder (folder, IsValidUtf8);
    ASSERT_EQ (entries.size(), 131u);
    EXPECT_EQ (entries.front().name, "zz");
    EXPECT_EQ (entries.back().name, "p1129.fxb");
    EXPECT_TRUE (PresetFiles::listFolder (folder + "/missing", IsValidUtf8).empty());
    EXPECT_TRUE (PresetFiles::listFolder ("", IsValidUtf8).empty());
}

// Temporaries that a killed writer left stay for ever and may be large; only our own, and
// only those no writer can still be busy with, may go, at any depth but never through a link.
TEST_F (PresetFilesTest, RemovesOnlyStaleTemporariesOfOurOwn)
{
    ASSERT_EQ (::mkdir ((folder + "/Sub").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((top + "/Outside").c_str(), 0777), 0);
    ASSERT_EQ (::symlink ((top + "/Outside").c_str(), (folder + "/Link").c_str()), 0);

    const struct
    {
        const char* path; // relative to top
        bool old;
        bool removed;
    } cases[] = {
        { "Presets/.vp0f945947", true, true },
        { "Presets/Sub/.vpdeadbeef", true, true },
        { "Presets/.vp12345678", false, false }, // may still be written
        { "Presets/.vp0F945947", true, false },  // not our pattern: upper-case digits
        { "Presets/.vp0f94594", true, false },   // seven digits
        { "Presets/.vp0f9459470", true, false }, // nine digits
        { "Presets/vp0f945947", true, false },
        { "Presets/.vpzzzzzzzz", true, false },
        { "Presets/Soft.fxb", true, false },
        { "Outside/.vp0f945947", true, false }, // reached only through the link
    };

    for (const auto& c : cases)
    {
        write (c.path, "partial");

        if (c.old)
        {
            const struct timespec times[2] = { { 1000000, 0 }, { 1000000, 0 } };
            ASSERT_EQ (::utimensat (AT_FDCWD, (top + "/" + c.path).c_str(), times, 0), 0) << c.path;
        }
    }

    ASSERT_EQ (::mkdir ((folder + "/.vpabcdef01").c_str(), 0777), 0); // a folder is never removed

    EXPECT_EQ (PresetFiles::removeStaleTemporaries (folder, 60), 2);

    for (const auto& c : cases)
        EXPECT_EQ (::access ((top + "/" + c.path).c_str(), F_OK) != 0, c.removed) << c.path;

    EXPECT_TRUE (PresetFiles::isFolder (folder + "/.vpabcdef01"));
}

// A folder that was listed may be a link out of the tree by the time a write goes there; the
// writers resolve it when they act and refuse one outside the root.
TEST_F (PresetFilesTest, ResolveInsideRefusesFoldersOutsideTheRoot)
{
    ASSERT_EQ (::mkdir ((folder + "/In").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((top + "/Outside").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((top + "/PresetsTwin").c_str(), 0777), 0);
    ASSERT_EQ (::symlink ((top + "/Outside").c_str(), (folder + "/Swapped").c_str()), 0);
    ASSERT_EQ (::symlink ("In", (folder + "/Alias").c_str()), 0);
    ASSERT_EQ (::symlink ("../PresetsTwin", (folder + "/Twin").c_str()), 0);
    write ("Presets/file.fxb", "x");

    const struct
    {
        std::string folder;
        std::string resolved; // empty: refused
    } cases[] = {
        { folder, folder },
        { folder + "/In", folder + "/In" },
        { folder + "/Alias", folder + "/In" },
        { folder + "/In/..", folder },
        { folder + "/Swapped", "" },
        { folder + "/Twin", "" }, // shares the root's name as a prefix, but lies beside it
        { folder + "/..", "" },
        { folder + "/missing", "" },
        { folder + "/file.fxb", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetFiles::resolveInside (folder, c.folder), c.resolved) << c.folder;

    EXPECT_EQ (PresetFiles::resolveInside ("", folder), "");
}

// A listed folder swapped for a link out of the tree between the user's click and the write
// (the processor's next tick, an open question) redirected the write: writes open their
// folder one level at a time at the moment they write, and refuse a link at any level.
TEST_F (PresetFilesTest, WritesOpenTheirFolderInsideTheRootWhenTheyWrite)
{
    ASSERT_EQ (::mkdir ((folder + "/In").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((folder + "/In/Deeper").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((top + "/Outside").c_str(), 0777), 0);
    ASSERT_EQ (::mkdir ((top + "/Outside/Deeper").c_str(), 0777), 0);
    ASSERT_EQ (::symlink ((top + "/Outside").c_str(), (folder + "/Swapped").c_str()), 0);
    ASSERT_EQ (::symlink ("In", (folder + "/Alias").c_str()), 0);
    write ("Presets/file.fxb", "x");

    const struct
    {
        std::string folder;
        bool opens;
    } cases[] = {
        { folder, true },
        { folder + "/In", true },
        { folder + "/In/Deeper", true },
        { folder + "/Swapped", false },
        { folder + "/Swapped/Deeper", false },
        { folder + "/Alias", false }, // a link, even to a folder inside
        { folder + "/In/..", false },
        { folder + "/./In", false },
        { folder + "//In", false },
        { folder + "/missing", false },
        { folder + "/file.fxb", false },
        { folder + "Twin", false },
        { top, false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        const auto before = snapshotTree (top);
        EXPECT_EQ (PresetFiles::writeFileInside (folder, c.folder + "/New.fxb", "new"), c.opens) << c.folder;

        if (! c.opens)
            EXPECT_EQ (snapshotTree (top), before) << c.folder;
    }

    // A folder swapped while it is open: the write lands in the folder that was opened.
    auto opened = PresetFiles::openInside (folder, folder + "/In");
    ASSERT_TRUE (opened.isOpen());
    ASSERT_EQ (::rename ((folder + "/In").c_str(), (folder + "/In.moved").c_str()), 0);
    ASSERT_EQ (::symlink ((top + "/Outside").c_str(), (folder + "/In").c_str()), 0);
    EXPECT_TRUE (opened.writeReplacing ("Late.fxb", "late"));
    EXPECT_EQ (read ("Presets/In.moved/Late.fxb"), "late");
    EXPECT_NE (::access ((top + "/Outside/Late.fxb").c_str(), F_OK), 0);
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

        EXPECT_EQ (PresetFiles::openInside (base, base).renameNoReplace ("Soft.fxb", c.to), c.renamed)
            << c.to;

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

    auto copy = [this] (const std::string& source, const std::string& target, bool replace)
    {
        const auto to = folder + "/" + target;
        return PresetFiles::openInside (folder, PresetFiles::parentOf (to))
            .copyFrom (folder + "/" + source, PresetFiles::nameOf (to), replace);
    };

    for (const auto& c : unchanged)
    {
        EXPECT_EQ (copy (c.source, c.target, c.replace), c.result) << c.source << " -> " << c.target;
        EXPECT_EQ (snapshotTree (top), before) << c.source << " -> " << c.target;
    }

    EXPECT_EQ (copy ("A.fxb", "Sub/A.fxb", true), R::copied);
    EXPECT_EQ (read ("Presets/Sub/A.fxb"), "source");
    EXPECT_EQ (copy ("A.fxb", "New.fxb", false), R::copied);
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

    auto presets = PresetFiles::openInside (folder, folder);
    EXPECT_FALSE (presets.removeFile ("Empty"));
    EXPECT_FALSE (presets.removeFile ("missing.fxb"));
    EXPECT_TRUE (presets.removeFile ("A.fxb"));
    EXPECT_TRUE (presets.removeFile ("link.fxb"));

    expected.erase ("Presets/A.fxb");
    expected.erase ("Presets/link.fxb");
    EXPECT_EQ (snapshotTree (top), expected);
}

// A name at the length limit must still be written (a long temporary name would not fit),
// and a write that cannot be made must leave no trace.
TEST_F (PresetFilesTest, WriteReplacingWorksUpToTheNameLimit)
{
    const std::string longest (251, 'n');

    EXPECT_TRUE (PresetFiles::writeFileInside (folder, folder + "/" + longest + ".fxb", "one"));
    EXPECT_TRUE (PresetFiles::writeFileInside (folder, folder + "/" + longest + ".fxb", "two"));
    EXPECT_EQ (read ("Presets/" + longest + ".fxb"), "two");

    ASSERT_EQ (::mkdir ((folder + "/Sub").c_str(), 0777), 0);
    const auto before = snapshotTree (top);
    EXPECT_FALSE (PresetFiles::writeFileInside (folder, folder + "/" + longest + "n.fxb", "x"));
    EXPECT_FALSE (PresetFiles::writeFileInside (folder, folder + "/missing/a.fxb", "x"));
    EXPECT_FALSE (PresetFiles::writeFileInside (folder, folder + "/Sub", "x"));
    EXPECT_FALSE (PresetFiles::writeFileInside (folder, top + "/Beside.fxb", "x"));
    EXPECT_EQ (snapshotTree (top), before);
}
