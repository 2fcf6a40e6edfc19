#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
#include "Editor/PresetMain.h"
#include "Editor/TableDemoComponent.h"
#include "Platform/PresetFiles.h"
#include "Platform/ProcessLauncher.h"
#include "Plugin/VelmoraProcessor.h"
#include "Controls/Knob.h"
#include "support/ScopedMount.h"
#include "support/TempHome.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Cell = TableDemoComponent::EditableTextCustomComponent;
using Tree = std::map<std::string, std::string>;

const std::string presetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Root>\r\n"
                               "  <Knob0>0.25</Knob0>\r\n  <Knob1>0.5</Knob1>\r\n</Root>\r\n";

// The preset tree every scene starts from, relative to the preset root; a null text is a
// folder.
const struct
{
    const char* path;
    const char* text;
} startTree[] = {
    { "Soft.fxb", "soft" },           { "alpha.fxb", "alpha" },  { "Beta", nullptr },
    { "Beta/In.fxb", "in" },          { "Beta/Inner", nullptr }, { "Beta/Inner/Deep", nullptr },
    { "Beta/Inner/Deep/x.fxb", "x" }, { "Empty", nullptr },
};

/** A temporary home with the preset tree, an instance's record and the page in a window;
    menus and the file manager are answered by the test.
*/
struct Scene
{
    explicit Scene (bool withTree = true, bool withProcessor = false)
    {
        documents = home.getDocuments().getFullPathName().toStdString();
        root = documents + "/Orsolent/Presets/Velmora";

        if (withTree)
        {
            for (auto folder : { documents, documents + "/Orsolent", documents + "/Orsolent/Presets", root })
                ::mkdir (folder.c_str(), 0777);

            for (const auto& e : startTree)
                add (e.path, e.text);
        }

        if (withProcessor)
        {
            processor = std::make_unique<VelmoraProcessor>();
            globalData = processor->getGlobalData();
            definition = processor->getDefinition();
        }
        else
        {
            ownDefinition = std::make_unique<VelmoraDefinition>();
            ownGlobalData = std::make_unique<GlobalData> (ownDefinition.get());
            globalData = ownGlobalData.get();
            definition = ownDefinition.get();
        }

        TableDemoComponent::setMenuShowerForTests (
            [this] (const juce::PopupMenu& menu, std::function<void (int)> callback)
            {
                shownMenu = menu;
                menuCallback = std::move (callback);
            });
        ProcessLauncher::setLauncherForTests (
            [this] (const std::vector<std::string>& arguments)
            {
                launched.push_back (arguments);
                return true;
            });

        page = std::make_unique<PresetMain> (definition, globalData);
        page->setScale (0.1f);
        page->setBounds (0, 0, 880, 241);
        // A window that takes the keyboard focus, as the editor's does: a label's name editor
        // is discarded when the focus leaves it.
        page->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        page->setVisible (true);
        page->toFront (true);
        page->resized();

        // Without a window manager the X server gives the focus only once the window is mapped.
        auto* peer = page->getPeer();
        EXPECT_TRUE (pumpUntil (
            [peer]
            {
                if (peer != nullptr && ! peer->isFocused())
                    peer->grabFocus();
                return peer != nullptr && peer->isFocused();
            }))
            << "the page's window never got the keyboard focus";
    }

    ~Scene()
    {
        closeQuestions();
        page.reset();
        processor.reset();
        TableDemoComponent::setMenuShowerForTests ({});
        ProcessLauncher::setLauncherForTests ({});
    }

    void add (const std::string& relative, const char* text)
    {
        const auto path = root + "/" + relative;
        if (text == nullptr)
            ::mkdir (path.c_str(), 0777);
        else
            std::ofstream (path, std::ios::binary) << text;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Runs every column's, cell's and the page's timer step a few times, in the order the
        work flows (cell or column, then page), with the message loop in between; timers
        firing on their own meanwhile change nothing, as each step serves a flag once.
    */
    void settle()
    {
        for (int round = 0; round < 4; ++round)
        {
            for (int g = 0; g < PresetMain::maxColumns; ++g)
            {
                if (auto* c = page->getColumn (g))
                {
                    c->runTimerTickNow();

                    for (int r = 0; r < c->getNames().size(); ++r)
                        if (auto* nameCell = dynamic_cast<Cell*> (c->getTable().getCellComponent (2, r)))
                            nameCell->runTimerTickNow();
                }
            }

            if (processor != nullptr)
                processor->runTimerTickNow();

            page->runTimerTickNow();
            pump (10);
        }
    }

    /** Runs what the message loop holds now, the messages posted before this call included. */
    static void flushMessages()
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&reached] { reached = true; });
        pumpUntil ([&reached] { return reached; }, 5000);
    }

    static bool pumpUntil (const std::function<bool()>& done, int ms = 2000)
    {
        for (int waited = 0; waited < ms && ! done(); waited += 20)
            pump (20);
        return done();
    }

    // The whole home except the files an instance writes on its own schedule: its log files
    // and its instance folder (with the test home, the application-data folder is the home).
    Tree snapshot() const
    {
        static const std::regex ownFiles (
            R"(Orsolent(/(Velmora|Lorventhal|PluginCommunication)(/\d\d-\d\d-\d{4}\.txt|/\d+(/.*)?)?)?)");
        return snapshotTree (home.getPath().getFullPathName().toStdString(), [] (const std::string& relative)
                             { return std::regex_match (relative, ownFiles); });
    }

    /** Moves Beta aside and puts a link to a folder outside the home's preset tree in its
        place; the outside folder holds an "In.fxb" as Beta does. @returns success
    */
    bool swapBetaForALinkOutside()
    {
        const auto outside = home.getPath().getFullPathName().toStdString() + "/Outside";
        const bool made = ::mkdir (outside.c_str(), 0777) == 0;
        std::ofstream (outside + "/In.fxb", std::ios::binary) << "not a preset of ours";

        return made && ::rename ((root + "/Beta").c_str(), (root + "/Beta.moved").c_str()) == 0
               && ::symlink (outside.c_str(), (root + "/Beta").c_str()) == 0;
    }

    static std::string inRoot (const std::string& relative)
    {
        return "Documents/Orsolent/Presets/Velmora/" + relative;
    }

    TableDemoComponent& column (int level) const
    {
        auto* c = page->getColumn (level);
        EXPECT_NE (c, nullptr) << "no column at level " << level;
        return *c;
    }

    Cell* cell (int level, const juce::String& name) const
    {
        auto& c = column (level);
        c.getTable().updateContent();
        const int row = c.getNames().indexOf (name);
        EXPECT_GE (row, 0) << name << " is not listed at level " << level << ": "
                           << c.getNames().joinIntoString ("|");
        return row < 0 ? nullptr : dynamic_cast<Cell*> (c.getTable().getCellComponent (2, row));
    }

    /** Left-clicks the named entry's cell and lets the page act on it.
        @returns false when the entry is not listed
    */
    bool click (int level, const juce::String& name)
    {
        auto* c = cell (level, name);
        if (c == nullptr)
            return false;

        leftClick (*c);
        settle();
        return true;
    }

    static juce::MouseEvent event (juce::Component& c, juce::ModifierKeys mods, int clicks = 1)
    {
        const auto at = c.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false);
    }

    static void leftClick (juce::Component& c)
    {
        c.mouseDown (event (c, juce::ModifierKeys::leftButtonModifier));
    }
    static void rightClick (juce::Component& c)
    {
        c.mouseDown (event (c, juce::ModifierKeys::rightButtonModifier));
    }

    void rightClickBackground (int level)
    {
        auto& c = column (level);
        c.backgroundClicked (event (c, juce::ModifierKeys::rightButtonModifier));
    }

    /** The shown menu's items as "id text" with a "-" for a disabled one. */
    std::vector<std::string> menuItems() const
    {
        std::vector<std::string> items;
        for (juce::PopupMenu::MenuItemIterator it (shownMenu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back (std::to_string (item.itemID) + " " + item.text.toStdString()
                             + (item.isEnabled ? "" : " -"));
        }
        return items;
    }

    void answerMenu (int item)
    {
        ASSERT_TRUE (menuCallback != nullptr) << "no menu is open";
        auto callback = std::move (menuCallback);
        menuCallback = nullptr;
        callback (item);
        settle();
    }

    static juce::AlertWindow* openQuestion()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                return alert;
        return nullptr;
    }

    /** Answers the open question and @returns its title, message and buttons, or "" when none
        was asked.
    */
    std::string answerQuestion (int result)
    {
        if (openQuestion() == nullptr)
            return {};

        auto* alert = openQuestion();
        auto text = alert->getDescription().toStdString();

        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                text += " [" + button->getButtonText().toStdString() + "]";

        alert->exitModalState (result);
        flushMessages();
        settle();
        return text;
    }

    static void closeQuestions()
    {
        while (auto* alert = openQuestion())
        {
            alert->exitModalState (0);
            pump (20);
        }
    }

    /** Types into the cell's name editor and presses Return. */
    void type (Cell& c, const juce::String& text)
    {
        if (! c.isBeingEdited())
            c.showEditor();

        auto* editor = c.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // Without a change message: a busy X server may take the window's focus away for a
        // moment, and a label drops its edit when its text changes without the focus.
        editor->setText (text, false);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The rename has the page list the folder again, which may delete the cell.
        const juce::Component::SafePointer<Cell> alive (&c);
        flushMessages();
        EXPECT_TRUE (alive == nullptr || ! alive->isBeingEdited()) << "Return did not commit";
        settle();
    }

    void save (const juce::String& name)
    {
        page->getNameField().setText (name, true);
        page->getSaveButton().triggerClick();
        flushMessages();
        settle();
    }

    TempHome home;
    std::string documents, root;
    std::unique_ptr<VelmoraProcessor> processor;
    std::unique_ptr<VelmoraDefinition> ownDefinition;
    std::unique_ptr<GlobalData> ownGlobalData;
    GlobalData* globalData = nullptr;
    DeviceDefinition* definition = nullptr;
    std::unique_ptr<PresetMain> page;
    juce::PopupMenu shownMenu;
    std::function<void (int)> menuCallback;
    std::vector<std::vector<std::string>> launched;
};

// The contrast ratio of two colours, as the common accessibility rule computes it (1 to 21).
double contrastRatio (juce::Colour a, juce::Colour b)
{
    auto luminance = [] (juce::Colour c)
    {
        auto linear = [] (juce::uint8 v)
        {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

/** The colours a name is drawn with in a snapshot of its area: the most common pixel (the
    row's fill) and the pixel that stands out most from it (the text's core).
*/
std::pair<juce::Colour, juce::Colour> fillAndTextOf (const juce::Image& area)
{
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            ++counts[area.getPixelAt (x, y).getARGB()];

    const auto fill = juce::Colour (
        std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })
            ->first);
    auto text = fill;
    for (const auto& [argb, count] : counts)
        if (contrastRatio (juce::Colour (argb), fill) > contrastRatio (text, fill))
            text = juce::Colour (argb);

    return { fill, text };
}

std::vector<std::string> namesOf (const TableDemoComponent& c)
{
    std::vector<std::string> names;
    for (const auto& n : c.getNames())
        names.push_back (n.toStdString());
    return names;
}
} // namespace

// A first start must make the three folder levels and show an empty, titled column 0; a
// missing folder level must not leave the page without its column.
TEST (PresetPageTest, FirstStartCreatesTheRootAndShowsItEmpty)
{
    Scene scene (false);

    EXPECT_TRUE (PresetFiles::isFolder (scene.root));
    auto& column = scene.column (0);
    EXPECT_TRUE (column.getNames().isEmpty());
    EXPECT_EQ (column.getTable().getHeader().getColumnName (2), "Velmora");
    EXPECT_EQ (column.getTable().getHeader().getColumnName (1), "Dir");
    EXPECT_EQ (scene.page->getData().rowCount, 1) << "the placeholder row carries the level";
    EXPECT_EQ (scene.page->getData().rows[0].level, 0);
}

// Without a usable home there is no preset root: nothing may be created relative to the
// working directory, and Save must post nothing.
TEST (PresetPageTest, NoHomeMeansNoPresetRootAndNoSave)
{
    const auto unknown = unknownUserId();

    if (::geteuid() != 0 || ! unknown.has_value())
        GTEST_SKIP() << "needs root and a free user id to run as an account without a home folder";

    TempHome home;
    ::setenv ("HOME", "relative-home", 1);
    // Without this the account's own home folder would stand in for the unusable HOME.
    ScopedUserWithoutHome noAccountHome (*unknown);
    ASSERT_TRUE (noAccountHome.isActive());
    VelmoraDefinition definition;
    GlobalData globalData (&definition);
    PresetMain page (&definition, &globalData);

    EXPECT_TRUE (page.getPresetRoot().empty());
    ASSERT_NE (page.getColumn (0), nullptr);
    EXPECT_TRUE (page.getColumn (0)->getNames().isEmpty());

    page.getSaveButton().triggerClick();
    Scene::pump (100);
    EXPECT_EQ (globalData.savePresetRequested.load(), 0);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative-home").exists());
}

// Unusable entries must never reach a column, where a click could read a FIFO, follow a link
// out of the tree or name a file that cannot be named again; folders come first, each group
// sorted without regard to case.
TEST (PresetPageTest, ColumnListsOnlyUsableEntriesFoldersFirst)
{
    Scene scene;
    scene.add ("Zulu.fxb", "z");
    scene.add (".hidden", nullptr);
    scene.add ("bad\xff.fxb", "b");
    ::mkfifo ((scene.root + "/Pipe.fxb").c_str(), 0666);
    ::symlink ("/tmp", (scene.root + "/Outside").c_str());
    scene.page->getData().requestOpenFolder (scene.root, -1);
    scene.settle();

    const std::vector<std::string> expected = { "Beta", "Empty", "alpha.fxb", "Soft.fxb", "Zulu.fxb" };
    EXPECT_EQ (namesOf (scene.column (0)), expected);
}

// A single click must load the preset and make its folder current without opening the name
// editor; the processor must then hold the preset's knob positions.
TEST (PresetPageTest, ClickLoadsAPresetAndDoubleClickOpensTheEditor)
{
    Scene scene (true, true);
    scene.add ("Soft.fxb", presetText.c_str());
    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);

    Scene::leftClick (*soft);
    soft->mouseUp (Scene::event (*soft, {}));
    auto& knobs = scene.processor->getKnobs();
    EXPECT_TRUE (Scene::pumpUntil ([&] { return std::abs (knobs[0]->getValue() - 0.25) < 1e-6; }));
    EXPECT_NEAR (knobs[1]->getValue(), 0.5, 1e-6);
    EXPECT_TRUE (Scene::pumpUntil ([&] { return scene.page->getNameField().getText() == "Soft.fxb"; }));
    EXPECT_EQ (scene.page->getData().currentFolder, scene.root);
    EXPECT_FALSE (soft->isBeingEdited());

    static_cast<juce::Component&> (*soft).mouseDoubleClick (
        Scene::event (*soft, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_TRUE (soft->isBeingEdited());
    soft->hideEditor (true);
}

// Save must write only inside the current folder, adding ".fxb" unless the name holds it, and
// refuse every name that would leave it or that the file system cannot hold; nothing outside
// the preset root may change, and no name is ever run by a shell.
TEST (PresetPageTest, SaveWritesOnlyAcceptableNamesIntoTheCurrentFolder)
{
    Scene scene (true, true);
    const std::string n242 (242, 'n'), n251 (251, 'm'), n252 (252, 'k');
    // Folders that a name with a "/" would reach if it were joined as typed.
    scene.add ("tmp", nullptr);
    scene.add ("a", nullptr);

    const struct
    {
        std::string typed;
        std::string file; // empty: refused
    } cases[] = {
        { "../x", "" },
        { "/tmp/x", "" },
        { "a/b", "" },
        { ".", "" },
        { "..", "" },
        { "", "" },        // ".fxb": a hidden file no column shows
        { ".hidden", "" }, // the same
        { "Presetname", "Presetname.fxb" },
        { "$(touch X)", "$(touch X).fxb" },
        { "\"q\" 'q'", "\"q\" 'q'.fxb" },
        { "a;b", "a;b.fxb" },
        { "trailing ", "trailing .fxb" },
        { "a\\b", "a\\b.fxb" },
        { "tab\there", "tab\there.fxb" },
        { "Grüße", "Grüße.fxb" },
        { "x.fxbold", "x.fxbold" },
        { "ab", "ab.fxb" },
        { n242, n242 + ".fxb" },
        { n251, n251 + ".fxb" },
        { n252, "" },
    };

    for (const auto& c : cases)
    {
        auto expected = scene.snapshot();
        scene.save (juce::String::fromUTF8 (c.typed.c_str()));
        const auto after = scene.snapshot();

        if (! c.file.empty())
        {
            const auto key = Scene::inRoot (c.file);
            ASSERT_EQ (after.count (key), 1u) << "[" << c.typed << "] was not saved";
            EXPECT_NE (after.at (key).find ("<Knob8>"), std::string::npos);
            expected[key] = after.at (key);
            EXPECT_TRUE (Scene::pumpUntil (
                [&]
                { return scene.column (0).getNames().contains (juce::String::fromUTF8 (c.file.c_str())); }))
                << "[" << c.typed << "] was saved but not listed";
        }

        EXPECT_EQ (after, expected) << "[" << c.typed << "]";
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("X").exists());
    }
}

// Rename must use the typed name as it is, never overwrite, and refuse names that leave the
// folder; a refused rename shows the old name again.
TEST (PresetPageTest, RenameThroughTheNameEditor)
{
    const struct
    {
        std::string typed;
        bool renamed;
    } cases[] = {
        { "Renamed.fxb", true }, { "SOFT.fxb", true }, { "a\\b", true },   { "Soft", true },
        { "alpha.fxb", false },  { "Beta", false },    { "Empty", false }, { "", false },
        { "../x", false },       { "..", false },      { "a/b", false },   { std::string (256, 'r'), false },
        { ".hidden", false },
    };

    for (const auto& c : cases)
    {
        Scene scene;
        // A folder that "a/b" would reach if it were joined as typed.
        scene.add ("a", nullptr);
        auto expected = scene.snapshot();
        auto* soft = scene.cell (0, "Soft.fxb");
        ASSERT_NE (soft, nullptr);

        Scene::rightClick (*soft);
        scene.answerMenu (1);
        ASSERT_TRUE (Scene::pumpUntil ([soft] { return soft->isBeingEdited(); })) << c.typed;
        scene.type (*soft, juce::String::fromUTF8 (c.typed.c_str()));
        const auto shown = juce::String::fromUTF8 ((c.renamed ? c.typed : std::string ("Soft.fxb")).c_str());
        EXPECT_TRUE (Scene::pumpUntil ([&] { return scene.column (0).getNames().contains (shown); }))
            << "[" << c.typed << "]";

        if (c.renamed)
        {
            expected.erase (Scene::inRoot ("Soft.fxb"));
            expected[Scene::inRoot (c.typed)] = "file:soft";
        }

        EXPECT_EQ (scene.snapshot(), expected) << "[" << c.typed << "]";
    }
}

// Paste must read the clipboard preset before touching the target, ask before replacing,
// replace only after "Ok", and copy what and where was shown when it asked.
TEST (PresetPageTest, PasteAsksBeforeReplacingAndNeverLosesData)
{
    enum Setup
    {
        plain,
        targetExists,
        sourceVanished,
        clipboardChangedWhileAsking
    };

    const struct
    {
        const char* what;
        Setup setup;
        int answer; // to the question, when one is asked
        const char* expectedQuestion;
        const char* expectedTarget; // text of Beta/Soft.fxb afterwards; null: absent
    } cases[] = {
        { "into a folder without it", plain, -1, "", "soft" },
        { "onto an existing file, Cancel", targetExists, 0,
          "Preset already exists. This preset already exists. Do you want to replace it? [Ok] [Cancel]",
          "old" },
        { "onto an existing file, Ok", targetExists, 1,
          "Preset already exists. This preset already exists. Do you want to replace it? [Ok] [Cancel]",
          "soft" },
        { "from a vanished source", sourceVanished, -1,
          "Preset not pasted. The copied preset \"Soft.fxb\" can no longer be read. [OK]", "old" },
        { "clipboard changed while asking, Ok", clipboardChangedWhileAsking, 1,
          "Preset already exists. This preset already exists. Do you want to replace it? [Ok] [Cancel]",
          "soft" },
    };

    for (const auto& c : cases)
    {
        Scene scene;

        if (c.setup != plain)
            scene.add ("Beta/Soft.fxb", "old");

        auto* soft = scene.cell (0, "Soft.fxb");
        ASSERT_NE (soft, nullptr);
        Scene::rightClick (*soft);
        scene.answerMenu (3);
        EXPECT_EQ (scene.page->getData().clipboardPath, scene.root + "/Soft.fxb") << c.what;

        if (c.setup == sourceVanished)
            ::unlink ((scene.root + "/Soft.fxb").c_str());

        auto expected = scene.snapshot();
        auto* beta = scene.cell (0, "Beta");
        ASSERT_NE (beta, nullptr);
        Scene::rightClick (*beta);
        EXPECT_EQ (scene.menuItems(),
                   (std::vector<std::string> { "1 Rename", "2 Open in file system", "4 Paste" }));
        scene.answerMenu (4);

        if (c.setup == clipboardChangedWhileAsking)
            scene.page->getData().setClipboard (scene.root + "/alpha.fxb");

        EXPECT_EQ (scene.answerQuestion (c.answer), c.expectedQuestion) << c.what;
        scene.settle();

        const auto key = Scene::inRoot ("Beta/Soft.fxb");

        if (c.expectedTarget != nullptr)
            expected[key] = std::string ("file:") + c.expectedTarget;

        EXPECT_EQ (scene.snapshot(), expected) << c.what;
        EXPECT_EQ (scene.column (1).getFolderPath().toStdString(), scene.root + "/Beta") << c.what;
        EXPECT_EQ (scene.column (1).getNames().contains ("Soft.fxb"), c.expectedTarget != nullptr) << c.what;
    }
}

// Pasting a preset into its own folder (from the column's background) must leave it intact;
// the column's menu greys "Rename", and "Paste" until something was copied.
TEST (PresetPageTest, BackgroundPasteIntoTheSameFolderChangesNothing)
{
    Scene scene;
    scene.rightClickBackground (0);
    EXPECT_EQ (scene.menuItems(), (std::vector<std::string> { "1 Rename -", "2 Open in file system",
                                                              "4 Paste -", "5 New folder" }));
    scene.answerMenu (0);

    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);
    Scene::rightClick (*soft);
    scene.answerMenu (3);

    const auto before = scene.snapshot();
    scene.rightClickBackground (0);
    EXPECT_EQ (scene.menuItems()[2], "4 Paste");
    scene.answerMenu (4);
    EXPECT_EQ (scene.answerQuestion (1), "");
    EXPECT_EQ (scene.snapshot(), before);
}

// Delete must act on the entry the menu was opened for even when the cell has since been
// given another row, remove only that file, and list the folder again.
TEST (PresetPageTest, DeleteRemovesTheFileTheMenuWasOpenedFor)
{
    Scene scene;
    auto expected = scene.snapshot();
    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);

    Scene::rightClick (*soft);
    EXPECT_EQ (scene.menuItems(),
               (std::vector<std::string> { "1 Rename", "2 Open in file system", "3 Copy", "4 Delete" }));
    soft->setRowAndColumn (scene.column (0).getNames().indexOf ("alpha.fxb"), 2);
    scene.answerMenu (4);

    expected.erase (Scene::inRoot ("Soft.fxb"));
    EXPECT_EQ (scene.snapshot(), expected);
    EXPECT_FALSE (scene.column (0).getNames().contains ("Soft.fxb"));
    EXPECT_TRUE (scene.column (0).getNames().contains ("alpha.fxb"));
}

// "New folder" must take the first free name, select the folder without opening it, open its
// name editor, and leave no mark that would swallow the user's next open.
TEST (PresetPageTest, NewFolderIsSelectedAndRenamedWithoutBeingOpened)
{
    Scene scene;
    scene.add ("untitled folder", nullptr);
    scene.add ("untitled folder 1", nullptr);
    scene.add ("untitled folder 2", "a file takes the name too");
    scene.page->getData().requestOpenFolder (scene.root, -1);
    scene.settle();
    auto expected = scene.snapshot();

    scene.rightClickBackground (0);
    scene.answerMenu (5);
    expected[Scene::inRoot ("untitled folder 3")] = "dir";
    EXPECT_EQ (scene.snapshot(), expected);

    Cell* created = nullptr;
    EXPECT_TRUE (Scene::pumpUntil (
        [&]
        {
            created = scene.cell (0, "untitled folder 3");
            return created != nullptr && created->isBeingEdited();
        }));
    ASSERT_NE (created, nullptr);
    scene.settle();
    auto& data = scene.page->getData();
    EXPECT_EQ (data.skipNextOpen, 0);
    EXPECT_TRUE (scene.page->getColumn (1) == nullptr || ! scene.page->getColumn (1)->isVisible()
                 || scene.page->getColumn (1)->getFolderPath().toStdString()
                        != scene.root + "/untitled folder 3");

    scene.type (*created, "Live");
    expected.erase (Scene::inRoot ("untitled folder 3"));
    expected[Scene::inRoot ("Live")] = "dir";
    EXPECT_EQ (scene.snapshot(), expected);

    // The next folder the user opens must open.
    ASSERT_TRUE (scene.click (0, "Beta"));
    EXPECT_EQ (scene.column (1).getFolderPath().toStdString(), scene.root + "/Beta");
}

// "Open in file system" must hand the folder to xdg-open as one argument, whatever
// characters its name holds, and never through a shell.
TEST (PresetPageTest, OpenInFileSystemPassesTheFolderAsOneArgument)
{
    Scene scene;
    scene.add ("$(touch X) \"q\"", nullptr);
    scene.page->getData().requestOpenFolder (scene.root, -1);
    scene.settle();

    auto* odd = scene.cell (0, "$(touch X) \"q\"");
    ASSERT_NE (odd, nullptr);
    Scene::rightClick (*odd);
    scene.answerMenu (2);

    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);
    Scene::rightClick (*soft);
    scene.answerMenu (2);

    scene.rightClickBackground (0);
    scene.answerMenu (2);

    const std::vector<std::vector<std::string>> expected = {
        { "xdg-open", scene.root + "/$(touch X) \"q\"" },
        { "xdg-open", scene.root },
        { "xdg-open", scene.root },
    };
    EXPECT_EQ (scene.launched, expected);
}

// Folders open in the next column and hide the deeper ones; a folder below the third column
// has no place and must be ignored, not indexed out of range.
TEST (PresetPageTest, ColumnsFollowTheClickedFoldersUpToThree)
{
    Scene scene;
    ASSERT_TRUE (scene.click (0, "Beta"));
    EXPECT_EQ (namesOf (scene.column (1)), (std::vector<std::string> { "Inner", "In.fxb" }));

    auto* inner = scene.cell (1, "Inner");
    ASSERT_NE (inner, nullptr);
    Scene::leftClick (*inner);
    scene.settle();
    EXPECT_EQ (namesOf (scene.column (2)), (std::vector<std::string> { "Deep" }));

    auto* deep = scene.cell (2, "Deep");
    ASSERT_NE (deep, nullptr);
    Scene::leftClick (*deep);
    scene.settle();
    EXPECT_EQ (scene.page->getData().currentFolder, scene.root + "/Beta/Inner/Deep");
    EXPECT_TRUE (scene.column (2).isVisible());

    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);
    Scene::leftClick (*soft);
    scene.settle();
    EXPECT_FALSE (scene.column (1).isVisible());
    EXPECT_FALSE (scene.column (2).isVisible());
}

// A folder with more entries than the page's fixed tables hid presets: a preset saved there
// was written but never listed, and a new folder past row 99 never got its name editor.
TEST (PresetPageTest, BigFoldersAreListedWhole)
{
    Scene scene (true, true);
    for (int i = 0; i < 120; ++i)
        scene.add ("f" + std::to_string (1000 + i), nullptr);
    for (int i = 0; i < 15; ++i)
        scene.add ("p" + std::to_string (1000 + i) + ".fxb", "p");

    scene.page->getData().requestOpenFolder (scene.root, -1);
    scene.settle();
    const int shown = scene.column (0).getNames().size();
    EXPECT_EQ (shown, 2 + 120 + 2 + 15); // Beta, Empty, the folders; Soft, alpha, the presets

    scene.save ("zz last");
    EXPECT_TRUE (Scene::pumpUntil ([&] { return scene.column (0).getNames().contains ("zz last.fxb"); }));

    scene.rightClickBackground (0);
    scene.answerMenu (5);
    Cell* created = nullptr;
    EXPECT_TRUE (Scene::pumpUntil (
        [&]
        {
            scene.settle();
            created = scene.cell (0, "untitled folder");
            return created != nullptr && created->isBeingEdited();
        }))
        << "the new folder's name editor never opened";
    ASSERT_NE (created, nullptr);
    EXPECT_GE (created->getRow(), 99);
    scene.type (*created, "Live");
    EXPECT_TRUE (PresetFiles::isFolder (scene.root + "/Live"));
}

// Temporaries left by writers killed mid-save showed as presets and stayed for ever: names
// starting with "." are not listed, and our own stale temporaries go when the page is made.
TEST (PresetPageTest, TemporariesAreHiddenAndStaleOnesRemoved)
{
    Scene scene;
    const struct
    {
        const char* path;
        bool old;
        bool remains;
    } files[] = {
        { ".vp0f945947", true, false },
        { "Beta/.vp00000001", true, false },
        { "Beta/Inner/Deep/.vpabcdef12", true, false },
        { ".vp11111111", false, true }, // another instance may be writing it
        { ".notes", true, true },
        { ".vp0F945947", true, true },
    };

    for (const auto& f : files)
    {
        scene.add (f.path, "partial");
        const struct timespec times[2] = { { 1000000, 0 }, { 1000000, 0 } };
        if (f.old)
            ASSERT_EQ (::utimensat (AT_FDCWD, (scene.root + "/" + f.path).c_str(), times, 0), 0);
    }

    scene.page = std::make_unique<PresetMain> (scene.definition, scene.globalData);

    for (const auto& f : files)
        EXPECT_EQ (PresetFiles::exists (scene.root + "/" + f.path), f.remains) << f.path;

    EXPECT_EQ (namesOf (*scene.page->getColumn (0)),
               (std::vector<std::string> { "Beta", "Empty", "alpha.fxb", "Soft.fxb" }));
}

// Names that are no valid UTF-8 (overlong forms and surrogates included, which JUCE's own
// check lets through) must not reach a column.
TEST (PresetPageTest, OnlyStrictUtf8NamesAreListed)
{
    Scene scene;
    scene.add ("overlong\xc0\xaf.fxb", "o");
    scene.add ("surrogate\xed\xa0\x80.fxb", "s");
    scene.add ("beyond\xf4\x90\x80\x80.fxb", "b");
    scene.add ("Gr\xc3\xbc\xc3\x9f"
               "e.fxb",
               "g");
    scene.page->getData().requestOpenFolder (scene.root, -1);
    scene.settle();

    EXPECT_EQ (namesOf (scene.column (0)), (std::vector<std::string> { "Beta", "Empty", "alpha.fxb",
                                                                       "Gr\xc3\xbc\xc3\x9f"
                                                                       "e.fxb",
                                                                       "Soft.fxb" }));
}

// A listed folder swapped for a link out of the tree before the user acts made Save, New
// folder, Paste, Rename and Delete act outside the preset root.
TEST (PresetPageTest, AFolderSwappedForALinkOutsideIsNotWrittenInto)
{
    Scene scene (true, true);
    auto* soft = scene.cell (0, "Soft.fxb");
    ASSERT_NE (soft, nullptr);
    Scene::rightClick (*soft);
    scene.answerMenu (3); // Copy, for the paste below

    ASSERT_TRUE (scene.click (0, "Beta"));
    ASSERT_EQ (scene.column (1).getFolderPath().toStdString(), scene.root + "/Beta");
    ASSERT_EQ (scene.page->getData().currentFolder, scene.root + "/Beta");

    ASSERT_TRUE (scene.swapBetaForALinkOutside());
    const auto before = scene.snapshot();

    // The column still shows what Beta held when it was listed.
    auto* in = scene.cell (1, "In.fxb");
    ASSERT_NE (in, nullptr);
    Scene::rightClick (*in);
    scene.answerMenu (1);
    ASSERT_TRUE (Scene::pumpUntil ([in] { return in->isBeingEdited(); }));
    scene.type (*in, "Renamed.fxb");
    EXPECT_EQ (scene.snapshot(), before) << "rename";

    scene.page->getData().requestOpenFolder (scene.root + "/Beta", 0);
    scene.settle();
    EXPECT_TRUE (scene.column (1).getNames().isEmpty()) << "the link's target was listed";

    // Beta stays the current folder, as the user's click made it.
    scene.page->getData().setCurrentFolder (scene.root + "/Beta");
    scene.save ("Escaped");
    EXPECT_EQ (scene.snapshot(), before) << "save";

    scene.rightClickBackground (1);
    scene.answerMenu (5);
    EXPECT_EQ (scene.snapshot(), before) << "new folder";

    scene.rightClickBackground (1);
    scene.answerMenu (4);
    scene.answerQuestion (1);
    EXPECT_EQ (scene.snapshot(), before) << "paste";
}

// A selected row was drawn white on light blue, about 1.5 : 1: the name the user had just
// picked could not be read. Selected and plain rows must both read (4.5 : 1 at least), and the
// selection keeps its light blue.
TEST (PresetPageTest, TheSelectedNameCanBeRead)
{
    Scene scene;
    ASSERT_TRUE (scene.click (0, "Soft.fxb"));
    auto& table = scene.column (0).getTable();
    const int selectedRow = scene.column (0).getNames().indexOf ("Soft.fxb");
    ASSERT_TRUE (table.isRowSelected (selectedRow));

    for (const auto& name : { "Soft.fxb", "alpha.fxb" })
    {
        auto* nameCell = scene.cell (0, name);
        ASSERT_NE (nameCell, nullptr);
        nameCell->repaint();
        const auto area = table.getLocalArea (nameCell, nameCell->getLocalBounds());
        const auto snapshot = table.createComponentSnapshot (area, true, 1.0f);
        const auto [fill, text] = fillAndTextOf (snapshot);
        const bool selected = name == std::string ("Soft.fxb");

        EXPECT_GE (contrastRatio (fill, text), 4.5)
            << name << ": " << text.toDisplayString (true) << " on " << fill.toDisplayString (true);

        if (selected)
            EXPECT_EQ (fill, juce::Colour (0xffadd8e6));
    }
}

// The folder was checked when the user clicked but written through its path later, on the
// processor's next tick or after the "Preset already exists" answer: a folder swapped for a
// link out of the tree in between redirected the write outside the preset root.
TEST (PresetPageTest, AFolderSwappedAfterTheClickIsNotWrittenInto)
{
    enum Moment
    {
        beforeTheSaveTick,
        saveQuestionOpen,
        pasteQuestionOpen
    };

    const struct
    {
        const char* what;
        Moment moment;
        const char* told;
    } cases[] = {
        { "save, before the processor's tick", beforeTheSaveTick,
          "Preset not saved. \"Escaped.fxb\" could not be written into the folder \"Beta\". [OK]" },
        { "save onto an existing name, question open", saveQuestionOpen,
          "Preset not saved. \"In.fxb\" could not be written into the folder \"Beta\". [OK]" },
        { "paste onto an existing name, question open", pasteQuestionOpen,
          "Preset not pasted. \"Soft.fxb\" could not be written into the folder \"Beta\". [OK]" },
    };

    for (const auto& c : cases)
    {
        Scene scene (true, true);
        // The processor writes only when the test ticks it.
        scene.processor->stopPollingTimer();
        scene.add ("Soft.fxb", presetText.c_str());
        scene.add ("Beta/Soft.fxb", "old");

        auto* soft = scene.cell (0, "Soft.fxb");
        ASSERT_NE (soft, nullptr);
        Scene::rightClick (*soft);
        scene.answerMenu (3);
        ASSERT_TRUE (scene.click (0, "Beta"));
        ASSERT_EQ (scene.page->getData().currentFolder, scene.root + "/Beta");

        if (c.moment == pasteQuestionOpen)
        {
            auto* beta = scene.cell (0, "Beta");
            ASSERT_NE (beta, nullptr);
            Scene::rightClick (*beta);
            scene.answerMenu (4);
        }
        else
        {
            scene.page->getNameField().setText (c.moment == beforeTheSaveTick ? "Escaped" : "In.fxb", true);
            scene.page->getSaveButton().triggerClick();
            Scene::flushMessages();

            if (c.moment == saveQuestionOpen)
                scene.processor->runTimerTickNow();
        }

        ASSERT_EQ (Scene::openQuestion() != nullptr, c.moment != beforeTheSaveTick)
            << c.what << ": "
            << (Scene::openQuestion() != nullptr ? Scene::openQuestion()->getDescription() : "");
        ASSERT_TRUE (scene.swapBetaForALinkOutside()) << c.what;
        const auto before = scene.snapshot();

        if (c.moment == beforeTheSaveTick)
            scene.settle();
        else
            scene.answerQuestion (1);

        EXPECT_EQ (scene.snapshot(), before) << c.what;
        EXPECT_EQ (scene.answerQuestion (0), c.told) << c.what;
    }
}

// Failed and refused preset actions said nothing, and a preset that could not be read showed
// its name as if it had loaded: the user took a failure for success.
TEST (PresetPageTest, FailedAndRefusedActionsAreToldInOneLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for folders that cannot be written (root writes anything else)";

    const std::string binary ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
    const std::string big (10 * 1024 * 1024, 'x');

    const struct
    {
        const char* what;
        std::function<void (Scene&)> act;
        std::string told;
    } cases[] = {
        { "empty name", [] (Scene& s) { s.save (""); }, "Preset not saved. A name cannot be empty. [OK]" },
        { "hidden name", [] (Scene& s) { s.save (".hidden"); },
          "Preset not saved. A name cannot start with \".\". [OK]" },
        { "name with a slash", [] (Scene& s) { s.save ("a/b"); },
          "Preset not saved. A name cannot hold \"/\". [OK]" },
        { "name too long", [] (Scene& s) { s.save (juce::String::repeatedString ("k", 252)); },
          "Preset not saved. A name cannot be longer than 255 bytes. [OK]" },
        { "save into a read-only folder",
          [] (Scene& s)
          {
              ASSERT_TRUE (s.click (0, "Locked"));
              s.save ("Soft");
          },
          "Preset not saved. \"Soft.fxb\" could not be written into the folder \"Locked\". [OK]" },
        { "save into a full folder",
          [] (Scene& s)
          {
              ASSERT_TRUE (s.click (0, "Full"));
              s.save ("Soft");
          },
          "Preset not saved. \"Soft.fxb\" could not be written into the folder \"Full\". [OK]" },
        { "new folder in a read-only folder",
          [] (Scene& s)
          {
              ASSERT_TRUE (s.click (0, "Locked"));
              s.rightClickBackground (1);
              s.answerMenu (5);
          },
          "Folder not created. No new folder could be made in the folder \"Locked\". [OK]" },
        { "rename onto an existing name",
          [] (Scene& s)
          {
              auto* soft = s.cell (0, "Soft.fxb");
              ASSERT_NE (soft, nullptr);
              Scene::rightClick (*soft);
              s.answerMenu (1);
              ASSERT_TRUE (Scene::pumpUntil ([soft] { return soft->isBeingEdited(); }));
              s.type (*soft, "alpha.fxb");
          },
          "Not renamed. \"alpha.fxb\" already exists in this folder. [OK]" },
        { "load of a 10 MB file", [] (Scene& s) { ASSERT_TRUE (s.click (0, "Big.fxb")); },
          "Preset not loaded. \"Big.fxb\" could not be read as a preset. [OK]" },
        { "load of a binary file", [] (Scene& s) { ASSERT_TRUE (s.click (0, "Binary.fxb")); },
          "Preset not loaded. \"Binary.fxb\" could not be read as a preset. [OK]" },
    };

    for (const auto& c : cases)
    {
        Scene scene (true, true);
        scene.add ("Big.fxb", big.c_str());
        std::ofstream (scene.root + "/Binary.fxb", std::ios::binary) << binary;
        scene.add ("Locked", nullptr);
        scene.add ("Full", nullptr);
        ScopedMount locked (scene.root + "/Locked", true), full (scene.root + "/Full", false);
        ASSERT_TRUE (locked.isActive() && full.isActive());

        // Fills the full folder's one page.
        const int filler = ::open ((scene.root + "/Full/.filler").c_str(), O_WRONLY | O_CREAT, 0666);
        const std::string page (4096, 'f');
        while (::write (filler, page.data(), page.size()) > 0)
        {
        }
        ::close (filler);

        scene.page->getData().requestOpenFolder (scene.root, -1);
        scene.settle();

        c.act (scene);
        scene.settle();
        EXPECT_EQ (scene.answerQuestion (0), c.told) << c.what;
        // Nothing loaded, so no preset is named as loaded.
        EXPECT_NE (scene.page->getNameField().getText(), "Big.fxb") << c.what;
        EXPECT_NE (scene.page->getNameField().getText(), "Binary.fxb") << c.what;
    }
}

// Delete acts on the entry the menu was opened for; that entry's folder may have become a
// link out of the tree by the time the item is chosen.
TEST (PresetPageTest, DeleteThroughASwappedFolderRemovesNothingOutside)
{
    Scene scene;
    ASSERT_TRUE (scene.click (0, "Beta"));
    auto* in = scene.cell (1, "In.fxb");
    ASSERT_NE (in, nullptr);
    Scene::rightClick (*in);

    ASSERT_TRUE (scene.swapBetaForALinkOutside());
    const auto before = scene.snapshot();
    scene.answerMenu (4);

    EXPECT_EQ (scene.snapshot(), before);
}
