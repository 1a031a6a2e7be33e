#include "delivery/staging/swap_journal.h"

#include <algorithm>
#include <cstdint>
#include <ranges>

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "text/record_text.h"
#include "zip/entry_path.h"

namespace tarnovek::install {

namespace {

constexpr std::string_view kJournalFirstLine = "tarnovek swap journal 1\n";

}  // namespace

Status SwapJournal::write_to(const std::string& path) {
  auto file = platform::OutputFile::create(path);
  if (!file) return fail(file.error());
  file_path_ = path;
  file_.emplace(std::move(*file));
  if (auto written = file_->write(kJournalFirstLine); !written) return written;
  for (const std::string& folder : made_folders_) {
    if (auto noted = note("folder", folder); !noted) return noted;
  }
  return file_->sync();
}

Status SwapJournal::note(std::string_view kind, const std::string& from, const std::string& to) {
  if (kind != "folder" && kind != "done") steps_.push_back({std::string(kind), from, to});
  if (!file_) return {};
  std::string line(kind);
  if (!from.empty()) line += '\t' + text::escaped_record_value(from);
  if (!to.empty()) line += '\t' + text::escaped_record_value(to);
  line += '\n';
  // One write per line: a killed process leaves at most its last line unfinished.
  return file_->write(line);
}

void SwapJournal::commit() {
  if (!file_) return;
  if (note("done", "")) (void)file_->sync();
}

void SwapJournal::discard_file() {
  if (!file_) return;
  file_.reset();
  (void)platform::remove_file(file_path_);
}

Status SwapJournal::create_folders(const std::string& folder,
                                   const std::vector<std::string>& candidates) {
  std::vector<std::string> missing;
  for (const std::string& candidate : candidates) {
    if (platform::path_kind(candidate) == platform::PathKind::nothing) missing.push_back(candidate);
  }
  for (const std::string& each : missing) {
    if (auto noted = note("folder", each); !noted) return noted;
  }
  // Noted before the attempt: a creation that fails half-way has made some of them.
  made_folders_.insert(made_folders_.end(), missing.begin(), missing.end());
  return platform::create_folders(folder);
}

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

// A name in `folder` where nothing is yet, for a file that the swap keeps there.
std::string free_name_in(const std::string& folder) {
  for (std::size_t n = 0;; ++n) {
    std::string path = platform::path_join(folder, ".tarnovek-swap-" + std::to_string(n));
    if (platform::path_kind(path) == platform::PathKind::nothing) return path;
  }
}

Status read_exactly(const platform::InputFile& file, std::uint64_t offset, char* data,
                    std::size_t size) {
  auto got = file.read_at(offset, data, size);
  if (!got) return fail(got.error());
  if (*got != size) return fail("the file changed while it was copied");
  return {};
}

// Copies `from` into a new file `to`, then reads the copy back: a file that came across file
// systems is used only when every byte arrived as it was.
Status copy_checked(const std::string& from, const std::string& to) {
  auto input = platform::InputFile::open(from);
  if (!input) return fail(input.error());
  auto size = input->size();
  if (!size) return fail(size.error());
  std::vector<char> buffer(kCopyBufferSize), copied(kCopyBufferSize);
  {
    auto output = platform::OutputFile::create(to);
    if (!output) return fail(output.error());
    for (std::uint64_t offset = 0; offset < *size;) {
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - offset));
      if (auto read = read_exactly(*input, offset, buffer.data(), piece); !read) return read;
      if (auto written = output->write(buffer.data(), piece); !written) return written;
      offset += piece;
    }
    if (auto closed = output->close(); !closed) return closed;
  }
  auto copy = platform::InputFile::open(to);
  if (!copy) return fail(copy.error());
  auto copy_size = copy->size();
  if (!copy_size) return fail(copy_size.error());
  bool same = *copy_size == *size;
  for (std::uint64_t offset = 0; same && offset < *size;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - offset));
    if (auto read = read_exactly(*input, offset, buffer.data(), piece); !read) return read;
    if (auto read = read_exactly(*copy, offset, copied.data(), piece); !read) return read;
    same = std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(piece),
                      copied.begin());
    offset += piece;
  }
  if (!same) return fail("the copy " + to + " differs from the unpacked file");
  return {};
}

}  // namespace

Result<std::string> SwapJournal::keep_aside(const std::string& target) {
  std::string backup = platform::path_join(backup_folder_, std::to_string(backups_++));
  if (auto noted = note("aside", target, backup); !noted) return fail(noted.error());
  auto renamed = platform::rename_on_one_file_system(target, backup);
  if (!renamed) return fail(renamed.error());
  if (*renamed) return backup;
  auto folder = platform::folder_part(target);
  backup = free_name_in(folder.value_or(""));
  if (auto noted = note("aside", target, backup); !noted) return fail(noted.error());
  if (auto kept = platform::move_file(target, backup); !kept) return fail(kept.error());
  kept_beside_.push_back(backup);
  return backup;
}

Status SwapJournal::bring_in(const std::string& staged, const std::string& target) {
  if (auto noted = note("move", staged, target); !noted) return noted;
  auto renamed = platform::rename_on_one_file_system(staged, target);
  if (!renamed) return fail(renamed.error());
  if (*renamed) return {};
  auto folder = platform::folder_part(target);
  const std::string copy = free_name_in(folder.value_or(""));
  Status placed = note("copy", staged, copy);
  if (placed) placed = copy_checked(staged, copy);
  if (placed) placed = note("move", copy, target);
  if (placed) placed = platform::move_file(copy, target);
  if (!placed) (void)platform::remove_file(copy);
  return placed;
}

Status SwapJournal::place_file(const std::string& staged, const std::string& target_as_named) {
  const std::string target = platform::spelling_on_disk(target_as_named);
  if (platform::path_kind(target) != platform::PathKind::nothing) {
    if (auto writable = platform::check_writable(target); !writable) return writable;
    auto backup = keep_aside(target);
    if (!backup) return fail(backup.error());
    placed_.push_back({target, std::move(*backup)});
    return bring_in(staged, target);
  }
  if (auto moved = bring_in(staged, target); !moved) return moved;
  placed_.push_back({target, ""});
  return {};
}

bool SwapJournal::put_back_files() {
  // Step by step as the file records them, so that a launcher killed while it puts the files
  // back leaves a state that the file still describes.
  bool restored = true;
  for (const Step& step : std::views::reverse(steps_)) {
    if (!undo_swap_step(step.kind, step.from, step.to)) restored = false;
  }
  steps_.clear();
  placed_.clear();
  return restored;
}

Status undo_swap_step(std::string_view kind, const std::string& from, const std::string& to) {
  if (platform::path_kind(to) == platform::PathKind::nothing) return {};
  if (kind == "copy") return platform::remove_file(to);
  return platform::move_file(to, from);
}

Status SwapJournal::place_file_entry(const std::string& game_dir, std::string_view relative,
                                     const std::string& target, const std::string& staged) {
  if (auto folder = platform::folder_part(target)) {
    auto relative_folder = platform::folder_part(relative);
    auto on_the_way = folders_on_the_way(game_dir, relative_folder.value_or(""));
    if (auto made = create_folders(*folder, on_the_way); !made) return made;
  }
  return place_file(staged, target);
}

void SwapJournal::remove_backups_beside_targets() {
  for (const std::string& backup : kept_beside_) {
    // A later entry may have landed at the same free name, in any spelling; its file stays.
    const std::string name = zip::comparable_entry_name(backup);
    const bool now_a_target = std::ranges::any_of(placed_, [&name](const Placed& placed) {
      return zip::comparable_entry_name(placed.target) == name;
    });
    if (!now_a_target) (void)platform::remove_file(backup);
  }
  kept_beside_.clear();
}

void SwapJournal::remove_made_folders() {
  // Only empty folders go: whatever else someone put there stays.
  for (const std::string& folder : std::views::reverse(made_folders_)) {
    (void)platform::remove_empty_folder(folder);
  }
  made_folders_.clear();
}

std::vector<std::string> folders_on_the_way(const std::string& top,
                                            std::string_view relative_name) {
  // ".." is resolved by the names, so that a folder that exists under its plain name is never
  // taken for a missing one under a longer spelling ("a/b/../c" when only a/c exists).
  const std::string resolved = zip::resolved_entry_name(relative_name);
  std::vector<std::string> folders;
  for (std::size_t end = resolved.find('/'); !resolved.empty(); end = resolved.find('/', end + 1)) {
    folders.push_back(zip::entry_target(top, resolved.substr(0, end)));
    if (end == std::string::npos) break;
  }
  return folders;
}

}  // namespace tarnovek::install
