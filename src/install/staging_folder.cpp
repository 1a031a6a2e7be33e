#include "install/staging_folder.h"

#include <cctype>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"

namespace tarnovek::install {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The part as the file system would compare it: trailing dots and blanks dropped, ASCII
// letters in lower case.
std::string comparable_part(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  std::string text(part);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool names_staging_folder(std::string_view relative_name) {
  // Resolve "." and ".." by the names alone; safe names never climb above the top, so the
  // first part left is the folder of the game directory that the entry lands in.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative_name.size(); ++i) {
    if (i != relative_name.size() && !is_separator(relative_name[i])) continue;
    std::string_view part = relative_name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return !parts.empty() && comparable_part(parts.front()) == kStagingFolderName;
}

StagingFolder::StagingFolder(const std::string& game_dir)
    : path_(platform::path_join(game_dir, kStagingFolderName)) {}

Status StagingFolder::create() const {
  for (const std::string& folder : {platform::path_join(path_, "new"), backup_folder()}) {
    if (auto made = platform::create_folders(folder); !made) {
      (void)remove();
      return made;
    }
  }
  return {};
}

std::string StagingFolder::staged_file(std::size_t entry_index) const {
  return platform::path_join(platform::path_join(path_, "new"), std::to_string(entry_index));
}

std::string StagingFolder::backup_folder() const {
  return platform::path_join(path_, "old");
}

std::string StagingFolder::version_file() const {
  return platform::path_join(path_, "version.txt");
}

Status StagingFolder::remove() const {
  return platform::remove_tree(path_);
}

}  // namespace tarnovek::install
