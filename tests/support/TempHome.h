#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <string>
#include <system_error>

/** A user id that has no entry in the password database, so no home folder either; nullopt
    when none of the ids tried is free.
*/
inline std::optional<uid_t> unknownUserId()
{
    for (uid_t id = 3999999; id < 4000099; ++id)
        if (::getpwuid (id) == nullptr)
            return id;

    return std::nullopt;
}

/** While it lives, the process's real user id is one without a home folder, so nothing can
    fall back on the account's home; the effective id (root) stays, and so does file access.
*/
class ScopedUserWithoutHome
{
public:
    explicit ScopedUserWithoutHome (uid_t id)
        : active (::setresuid (id, (uid_t) -1, (uid_t) -1) == 0)
    {
    }
    ~ScopedUserWithoutHome()
    {
        if (active)
            (void) ::setresuid (0, (uid_t) -1, (uid_t) -1);
    }

    bool isActive() const noexcept { return active; }

private:
    bool active;
};

/** Points HOME and XDG_DATA_HOME at a fresh, empty temporary folder for as long as it lives,
    and XDG_CONFIG_HOME at its ".config" subfolder (so no desktop settings of the machine's
    user are read).

    Both variables name the same folder, so the application-data folder
    (SystemPaths::getLocalAppDataFolder()) is getPath() itself and Documents is
    getPath()/Documents. No subfolder is created. The destructor puts the earlier values
    back (unsetting a variable that was unset) and deletes the folder with everything in it.

    Use one per test, on the test thread, before any thread that reads the environment starts:

        TEST (SomethingTest, WritesItsFile)
        {
            TempHome home;
            ...  // files land under home.getAppData()
        }

    or as a member of a fixture. Not copyable.
*/
class TempHome
{
public:
    TempHome()
        : oldHome (read ("HOME")),
          oldDataHome (read ("XDG_DATA_HOME")),
          oldConfigHome (read ("XDG_CONFIG_HOME"))
    {
        const auto base = std::filesystem::temp_directory_path() / "velmora-home-XXXXXX";
        std::string pattern = base.string();

        if (::mkdtemp (pattern.data()) != nullptr)
            path = pattern;

        ::setenv ("HOME", path.c_str(), 1);
        ::setenv ("XDG_DATA_HOME", path.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }

    ~TempHome()
    {
        restore ("HOME", oldHome);
        restore ("XDG_DATA_HOME", oldDataHome);
        restore ("XDG_CONFIG_HOME", oldConfigHome);

        if (! path.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }
    }

    /** The temporary folder; empty if it could not be made. */
    juce::File getPath() const { return path.empty() ? juce::File() : juce::File (juce::String (path)); }

    /** Where the code under test finds the local application-data folder. */
    juce::File getAppData() const { return getPath(); }

    /** Where the code under test finds the Documents folder. */
    juce::File getDocuments() const { return getPath().getChildFile ("Documents"); }

    /** Every log line written under a tag so far: the files of <app-data>/Orsolent/<tag>, one
        after the other. Empty when the folder does not exist (yet).
    */
    std::string logText (const std::string& tag) const
    {
        std::string text;
        std::error_code ignored;
        const std::filesystem::path folder =
            (getAppData().getFullPathName() + "/Orsolent/" + tag).toStdString();

        for (const auto& entry : std::filesystem::directory_iterator (folder, ignored))
        {
            if (! entry.is_regular_file())
                continue;

            std::ifstream in (entry.path(), std::ios::binary);
            text += std::string (std::istreambuf_iterator<char> (in), {});
        }

        return text;
    }

private:
    static std::optional<std::string> read (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> oldHome, oldDataHome, oldConfigHome;
    std::string path;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};
