#pragma once

#include <functional>
#include <string>
#include <vector>

/** The file-system steps of the preset browser, on plain POSIX paths.

    Paths are UTF-8 byte strings joined with "/"; a backslash is an ordinary character of a
    name. Every change goes through a Folder opened inside the preset root at the moment of
    the change, one level at a time and never through a link, and acts relative to that open
    folder: a folder swapped for a link after it was listed, or while a question was open,
    cannot redirect a write. Names are checked with isAcceptableName(); renames never
    replace, copies read their source before anything is written and replace a file only by
    renaming a finished copy over it. Any thread; nothing here is logged.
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
        A sub-folder is a real directory (not a link), writable or not (installed presets
        are often read-only: what cannot be written there fails when it is tried); a file is
        a regular file or a link to one. Names starting with "." (hidden entries, and the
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
        itself or lies inside root; empty otherwise. The page lists only such folders.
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

    /** Creates one folder level. @returns true when path is a directory afterwards (another
        thread or process may have created it first)
    */
    static bool createFolder (const std::string& path);

    //==============================================================================
    enum class CopyResult
    {
        copied,
        sameFile,         // source and target are one file: nothing was done
        sourceUnreadable, // not a readable regular file
        targetExists,     // replace was false and something stands at the target
        failed            // writing the copy failed; the target is unchanged
    };

    /** An open folder of the preset tree: every change it makes is relative to the folder it
        opened, whatever the folder's path names by then. Names given to it are single entries
        (isAcceptableName()); anything else is refused. Move-only; closes its folder.
    */
    class Folder
    {
    public:
        Folder() = default;
        ~Folder();
        Folder (Folder&& other) noexcept;
        Folder& operator= (Folder&& other) noexcept;

        /** False when the folder could not be opened; every change then fails. */
        bool isOpen() const noexcept { return fd >= 0; }

        /** Anything at all stands at name, a dangling link included. */
        bool exists (const std::string& name) const;

        /** A regular file, or a link to one, stands at name. */
        bool isFile (const std::string& name) const;

        /** Writes text to name through a temporary file with a short name, renamed over name
            when complete, so that a name close to the length limit still works and a failed
            write leaves the old file as it was. @returns true when written
        */
        bool writeReplacing (const std::string& name, const std::string& text);

        /** Copies a regular file byte for byte to name. The source is opened first; the copy is
            written to a temporary file and renamed into place, replacing an existing file only
            when replace is true.
        */
        CopyResult copyFrom (const std::string& sourcePath, const std::string& name, bool replace);

        /** Renames from to to, refusing when anything stands at to already.
            @returns true when renamed
        */
        bool renameNoReplace (const std::string& from, const std::string& to);

        /** Deletes a file (or a link); refuses folders. @returns true when deleted */
        bool removeFile (const std::string& name);

        /** Creates a new folder. @returns true only when this call made it */
        bool makeFolder (const std::string& name);

    private:
        friend class PresetFiles;
        explicit Folder (int openFolder) noexcept
            : fd (openFolder)
        {
        }

        int fd = -1;
    };

    /** Opens folder, which must be root itself or lie below it: root is opened as its path
        says, then every further level of folder one at a time, refusing links, "." and "..".
        @returns the open folder, or one that is not open
    */
    static Folder openInside (const std::string& root, const std::string& folder);

    /** Writes text to the file at path through openInside (root, parentOf (path)).
        @returns true when written
    */
    static bool writeFileInside (const std::string& root, const std::string& path, const std::string& text);

    /** A regular file (or a link to one) stands at path, looked at through openInside. */
    static bool isFileInside (const std::string& root, const std::string& path);
};
