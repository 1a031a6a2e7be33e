// What lies under a folder, to show that an operation touched nothing outside the place it
// was allowed to write.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarnovek::testing {

// Relative path -> "type size content mode mtime" of every entry under `root` (content: a hash
// of a file's bytes), links not followed.
// Paths under any of `skip` (absolute) are left out, the skipped folders themselves included.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot_tree(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& skip = {});

// The entries that differ, appeared or vanished, one per line; empty when none did.
std::string tree_difference(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace tarnovek::testing
