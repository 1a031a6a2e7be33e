#include "delivery/staging/swap_journal.h"

#include <algorithm>
#include <cstdint>
#include <ranges>

#include "platform/durability.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "zip/entry_path.h"

namespace tarnovek::install {

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

bool exists(const std::string& path) {
  return platform::path_kind(path) != platform::PathKind::nothing;
}

// A name in `folder` where nothing is yet and that is not `taken`, for a file that the swap
// keeps there.
std::string free_name_in(const std::string& folder, const std::string& taken = {}) {
  for (std::size_t n = 0;; ++n) {
    std::string path = platform::path_join(folder, ".tarnovek-swap-" + std::to_string(n));
    if (path != taken && !exists(path)) return path;
  }
}

Status read_exactly(const platform::InputFile& file, std::uint64_t offset, char* data,
                    std::size_t size) {
  auto got = file.read_at(offset, data, size);
  if (!got) return fail(got.error());
  if (*got != size) return fail("the file changed while it was copied");
  return {};
}

// Copies `from` into a new file `to`, flushed to the disk, then reads the copy back: a file that
// came across file systems is used only when every byte arrived as it was.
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
    if (auto synced = output->sync(); !synced) return synced;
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

SwapLine folder_line(const std::string& folder) {
  return make_swap_line(SwapLine::Kind::folder, "", folder);
}

}  // namespace

Status SwapJournal::create_folders(const std::string& folder,
                                   const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    // Noted before the attempt: a creation that fails half-way has made some of them.
    if (!exists(candidate)) made_folders_.push_back(candidate);
  }
  return platform::create_folders(folder);
}

Status SwapJournal::write_to(const std::string& path, std::vector<SwapStep> steps) {
  steps_ = std::move(steps);
  std::string text(kSwapJournalFirstLine);
  text += '\n';
  for (const std::string& folder : made_folders_) text += swap_journal_line(folder_line(folder));
  std::set<std::string> announced(made_folders_.begin(), made_folders_.end());
  std::vector<std::string> staged_files;
  std::size_t backups = 0;
  for (SwapStep& step : steps_) {
    for (const std::string& folder : step.folders_on_the_way) {
      if (announced.contains(folder) || exists(folder)) continue;
      announced.insert(folder);
      made_folders_.push_back(folder);
      text += swap_journal_line(folder_line(folder));
    }
    if (step.folder) {
      step_lines_.push_back(kNoLine);
      continue;
    }
    step.target = platform::spelling_on_disk(step.target);
    staged_files.push_back(step.staged);
    SwapLine line = make_swap_line(SwapLine::Kind::entry, step.staged, step.target,
                                   platform::path_join(backup_folder_, std::to_string(backups++)));
    text += swap_journal_line(line);
    step_lines_.push_back(lines_.size());
    lines_.push_back(std::move(line));
  }
  // What the steps need from here on is in their lines: a large client's names are held once.
  for (SwapStep& step : steps_) {
    step.folders_on_the_way = {};
    if (!step.folder) step.target = {};
    step.staged = {};
  }
  // The staged files reach the disk before any rename that a restart might keep.
  if (auto synced = platform::sync_files(staged_files); !synced) return synced;
  auto file = platform::OutputFile::create(path);
  if (!file) return fail(file.error());
  file_path_ = path;
  file_.emplace(std::move(*file));
  if (auto written = file_->write(text); !written) return written;
  if (auto synced = file_->sync(); !synced) return synced;
  return platform::sync_folder(platform::folder_part(path).value_or("."));
}

Status SwapJournal::write_line(const SwapLine& line) {
  lines_.push_back(line);
  if (!file_) return {};
  if (auto written = file_->write(swap_journal_line(line)); !written) return written;
  return file_->sync();
}

Status SwapJournal::take_step(std::size_t index) {
  const SwapStep& step = steps_.at(index);
  if (step.folder) return platform::create_folders(step.target);
  const SwapLine entry = lines_[step_lines_[index]];
  if (auto folder = platform::folder_part(entry.target)) {
    if (auto made = platform::create_folders(*folder); !made) return made;
  }
  if (exists(entry.target)) {
    if (auto writable = platform::check_writable(entry.target); !writable) return writable;
    auto aside = platform::rename_on_one_file_system(entry.target, entry.backup);
    if (!aside) return fail(aside.error());
    if (!*aside) return place_beside(entry);
  }
  auto placed = platform::rename_on_one_file_system(entry.from, entry.target);
  if (!placed) return fail(placed.error());
  if (!*placed) return place_beside(entry);
  placed_.push_back(entry.target);
  return {};
}

Status SwapJournal::place_beside(const SwapLine& entry) {
  const std::string& target = entry.target;
  const std::string folder = platform::folder_part(target).value_or("");
  SwapLine line = make_swap_line(SwapLine::Kind::beside, entry.from, target);
  line.fresh = !exists(target);
  if (!line.fresh) line.backup = free_name_in(folder);
  line.copy = free_name_in(folder, line.backup);
  if (auto announced = write_line(line); !announced) return announced;
  if (!line.fresh) {
    if (auto kept = platform::move_file_without_replacing(target, line.backup); !kept) return kept;
    kept_beside_.push_back(line.backup);
  }
  Status placed = copy_checked(entry.from, line.copy);
  if (placed) placed = platform::move_file_without_replacing(line.copy, target);
  if (!placed) {
    (void)platform::remove_file(line.copy);
    return placed;
  }
  placed_.push_back(target);
  return {};
}

Status SwapJournal::sync_touched_folders() const {
  std::set<std::string> folders;
  for (const SwapLine& line : lines_) {
    for (std::string& folder : folders_touched_by(line)) folders.insert(std::move(folder));
  }
  for (const std::string& made : made_folders_) {
    if (auto parent = platform::folder_part(made)) folders.insert(*parent);
  }
  for (const std::string& folder : folders) {
    // A folder made for the swap and removed again since has nothing left to flush.
    if (!exists(folder)) continue;
    if (auto synced = platform::sync_folder(folder); !synced) return synced;
  }
  return {};
}

void SwapJournal::commit() {
  if (!file_) return;
  // "done" lets the next install remove the replaced files, so every rename must be on the
  // disk before it is.
  if (!sync_touched_folders()) return;
  if (file_->write("done\n")) (void)file_->sync();
}

void SwapJournal::discard_file() {
  if (!file_) return;
  file_.reset();
  if (platform::remove_file(file_path_)) {
    (void)platform::sync_folder(platform::folder_part(file_path_).value_or("."));
  }
}

bool SwapJournal::put_back_files() {
  // Line by line as the file records them, newest first, so that a launcher killed while it
  // puts the files back leaves a state that the file still describes. The first file that
  // cannot be moved back stops it: an older line undone past it would find that file in its
  // way.
  std::vector<std::string> leftover_copies;
  for (const SwapLine& line : std::views::reverse(lines_)) {
    if (!undo_swap_line(line, leftover_copies)) return false;
  }
  // The files back in place reach the disk before the file that describes them goes.
  if (!sync_touched_folders()) return false;
  steps_.clear();
  step_lines_.clear();
  lines_.clear();
  placed_.clear();
  kept_beside_.clear();
  return true;
}

void SwapJournal::remove_backups_beside_targets() {
  for (const std::string& backup : kept_beside_) {
    // A later entry may have landed at the same free name, in any spelling; its file stays.
    const std::string name = zip::comparable_entry_name(backup);
    const bool now_a_target = std::ranges::any_of(placed_, [&name](const std::string& placed) {
      return zip::comparable_entry_name(placed) == name;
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
