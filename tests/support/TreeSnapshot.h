#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

/** Everything under a folder, links not followed: relative path -> "dir", "file:<bytes>",
    "link:<target>" or "other"; paths starting with skip are left out. Two snapshots compare equal only when nothing in the tree
    was created, removed, renamed or rewritten.
*/
inline std::map<std::string, std::string> snapshotTree (const std::string& top, const std::string& skip = {})
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code error;

    for (auto it = fs::recursive_directory_iterator (top, fs::directory_options::none, error);
         it != fs::recursive_directory_iterator(); it.increment (error))
    {
        if (error)
            break;

        const auto& path = it->path();
        const auto relative = path.lexically_relative (top).string();

        // The instance's own files (logs, settings) change on their own schedule.
        if (! skip.empty() && relative.rfind (skip, 0) == 0)
        {
            if (it->is_directory (error) && ! it->is_symlink (error))
                it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();

        if (fs::is_symlink (status))
            tree[relative] = "link:" + fs::read_symlink (path, error).string();
        else if (fs::is_directory (status))
            tree[relative] = "dir";
        else if (fs::is_regular_file (status))
        {
            std::ifstream in (path, std::ios::binary);
            tree[relative] = "file:" + std::string (std::istreambuf_iterator<char> (in), {});
        }
        else
            tree[relative] = "other";
    }

    return tree;
}
