#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

/** Everything under a folder, links not followed: relative path -> "dir", "file:<bytes>",
    "link:<target>" or "other"; paths for which skip returns true are left out (what lies
    below a skipped folder is still looked at). Two snapshots compare equal only when nothing
    in the tree was created, removed, renamed or rewritten.
*/
inline std::map<std::string, std::string>
snapshotTree (const std::string& top, const std::function<bool (const std::string& relative)>& skip = {})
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

        if (skip != nullptr && skip (relative))
            continue;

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
