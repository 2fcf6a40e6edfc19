#pragma once

#include <functional>
#include <string>
#include <vector>

/** The file-system steps of the preset browser, on plain POSIX paths.

    Paths are UTF-8 byte strings joined with "/"; a backslash is an ordinary character of a
    name. None of these functions follows a name out of the folder it is given: names are
    checked with isAcceptableName() by the callers, renames never replace, copies read their
    source before anything is written and replace a file only by renaming a finished copy
    over it. Any thread; nothing here is logged.
*/
class PresetFiles
{
public:
    /** One listed entry of a folder. */
    struct Entry
    {
        std::string name;
        bool isFolder = false;
    };

    /** The longest name a folder entry may have, in bytes. */
    static constexpr size_t maxNameBytes = 255;

    //==============================================================================
    /** Whether listFolder() may show a name; names failing it are left out before anything
        else looks at them (the caller's character-set check).
    */
    using NameCheck = std::function<bool (const std::string& name)>;

    /** Lists a folder: sub-folders first, then files, each group sorted case-insensitively.
        A sub-folder is a real directory (not a link) which its owner may write; a file is a
        regular file or a link to one. Names starting with "." (hidden entries, and the
        temporaries of unfinished writes) and names failing isUsableName are left out; every
        other entry is listed, however many there are.
        @returns the entries; empty when the folder cannot be read
    */
    static std::vector<Entry> listFolder (const std::string& folder, const NameCheck& isUsableName);

    /** Removes the temporaries (FileWriting::isTemporaryName) that writers killed mid-write
        left in folder and its sub-folders (links not followed, at most maxCleanupDepth levels
        down), when last changed more than minimumAgeSeconds ago: a younger one may still be
        written by another instance. Nothing else is touched. @returns the number removed
    */
    static int removeStaleTemporaries (const std::string& folder, int minimumAgeSeconds);

    static constexpr int maxCleanupDepth = 16;

    /** The real path of folder (links resolved) when it is an existing directory that is root
        itself or lies inside root; empty otherwise. Writers call it when they act, since a
        listed folder may have been replaced by a link meanwhile.
    */
    static std::string resolveInside (const std::string& root, const std::string& folder);

    /** A name that stays inside the folder it is joined to: not empty, not "." or "..", no "/"
        and no NUL, at most maxNameBytes bytes.
    */
    static bool isAcceptableName (const std::string& name);

    /** The part of a path before its last "/" (empty when there is none). */
    static std::string parentOf (const std::string& path);

    /** The part of a path after its last "/" (the whole path when there is none). */
    static std::string nameOf (const std::string& path);

    //==============================================================================
    /** A real directory (links are not followed). */
    static bool isFolder (const std::string& path);

    /** A regular file, or a link to one. */
    static bool isFile (const std::string& path);

    /** Both paths name one existing file (links followed). */
    static bool isSameFile (const std::string& a, const std::string& b);

    /** Anything at all stands at path, a dangling link included. */
    static bool exists (const std::string& path);

    /** Creates a new folder. @returns true only when this call made it */
    static bool makeNewFolder (const std::string& path);

    /** Creates one folder level. @returns true when path is a directory afterwards (another
        thread or process may have created it first)
    */
    static bool createFolder (const std::string& path);

    //==============================================================================
    /** Renames from to to, refusing when anything stands at to already.
        @returns true when renamed
    */
    static bool renameNoReplace (const std::string& from, const std::string& to);

    enum class CopyResult
    {
        copied,
        sameFile,         // source and target are one file: nothing was done
        sourceUnreadable, // not a readable regular file
        targetExists,     // replace was false and something stands at the target
        failed            // writing the copy failed; the target is unchanged
    };

    /** Copies a regular file byte for byte. The source is opened first; the copy is written
        to a temporary file beside the target and renamed into place, replacing an existing
        file only when replace is true.
    */
    static CopyResult copyFile (const std::string& source, const std::string& target, bool replace);

    /** Deletes a file (or a link); refuses folders. @returns true when deleted */
    static bool removeFile (const std::string& path);

    /** Writes text to path through a temporary file with a short name in the same folder,
        renamed over path when complete, so that a name close to the length limit still
        works and a failed write leaves the old file as it was. @returns true when written
    */
    static bool writeFileReplacing (const std::string& path, const std::string& text);
};
