// The swap of a staged install: staged files renamed over the installed ones, with a record of
// every change so that a failure part-way can put the game directory back as it was.
//
// The record lives in memory and grows by one entry per moved file or made folder (names
// only, never content). A replaced file is not deleted but renamed into the backup folder and
// kept there until the install ends, so the disk must hold the old and the new client at once
// while the swap runs.
//
// Once write_to() has opened it, every step is also written to a file before it is taken (a
// launcher killed during the swap leaves it for the next install, swap_recovery.h):
//
//   tarnovek swap journal 1
//   folder<TAB><folder>             a folder about to be made
//   move<TAB><from><TAB><to>        a rename about to be made (nothing is at <to> yet)
//   aside<TAB><from><TAB><to>       the same for an installed file kept aside
//   copy<TAB><from><TAB><to>        a copy about to be made into a new file <to>
//   done                            the swap is complete; only the clean-up is left
//
// Names are whole paths, escaped as escaped_record_value escapes (line ends, tabs and other
// control characters as %XX). A last line without its line end was never acted on.
//
// A folder of the game directory may be a link to another file system, where no rename from
// the staging folder reaches. There the staged file is copied into a free name beside its
// target and checked, and then renamed into place; the file it replaces is renamed to another
// free name beside it. Every move that a failure undoes is still a rename on one file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::install {

class SwapJournal {
 public:
  // Replaced files go to "<backup_folder>/<n>"; the folder must exist on the same file system.
  explicit SwapJournal(std::string backup_folder) : backup_folder_(std::move(backup_folder)) {}

  // From now on every step is written to a new file at `path` before it is taken, starting with
  // the folders already made; the file is on the disk when this answers. Failure: the system's
  // error text.
  Status write_to(const std::string& path);

  // Marks the swap complete in the file (best effort: without the mark a killed launcher's swap
  // is put back instead of finished, which leaves the old client whole too).
  void commit();

  // Closes and removes the file, once the game directory is as it was or the install is done.
  void discard_file();

  // Creates `folder` with all missing parents (platform::create_folders, same failure text),
  // noting for remove_made_folders which of `candidates` (folders on the way to it, outermost
  // first) were not there before.
  Status create_folders(const std::string& folder, const std::vector<std::string>& candidates);

  // Renames `staged` to `target`. A file already at `target` must be writable, as writing over
  // it would need (read-only, in use on Windows and folders are refused with the system's
  // error text), and is moved into the backup folder first. On Windows the target keeps the
  // installed file's spelling.
  Status place_file(const std::string& staged, const std::string& target);

  // A file entry at `relative` below `game_dir`: the folders on the way to `target` made
  // (create_folders), then `staged` placed there (place_file).
  Status place_file_entry(const std::string& game_dir, std::string_view relative,
                          const std::string& target, const std::string& staged);

  // Undoes the moves, newest first, as the next install undoes them from the file
  // (undo_swap_step): added files go back to the staging folder, replaced files are put back.
  // Answers false when a file could not be moved back (a replaced one is then still in the
  // backup folder, which must be kept, as must the file).
  bool put_back_files();

  // Removes the folders that create_folders made, innermost first, once they are empty again
  // (the staging folder, inside the game directory, must be gone first).
  void remove_made_folders();

  // After a successful swap: removes the replaced files kept beside their targets on other
  // file systems (those in the backup folder go with the staging folder).
  void remove_backups_beside_targets();

 private:
  struct Step {
    std::string kind;
    std::string from;
    std::string to;
  };
  struct Placed {
    std::string target;
    std::string backup;  // empty when nothing was there
  };
  // Renames `target` out of the way: into the backup folder, else beside it.
  Result<std::string> keep_aside(const std::string& target);
  // Renames `staged` to `target`; across file systems a checked copy beside `target`, then a
  // rename.
  Status bring_in(const std::string& staged, const std::string& target);
  // One line in the file (nothing without one); a step whose line is not written is not taken.
  Status note(std::string_view kind, const std::string& from, const std::string& to = {});

  std::string backup_folder_;
  std::vector<Step> steps_;  // the renames and copies, as in the file
  std::vector<Placed> placed_;
  std::vector<std::string> kept_beside_;
  std::vector<std::string> made_folders_;
  std::size_t backups_ = 0;
  std::string file_path_;
  std::optional<platform::OutputFile> file_;
};

// Undoes one rename ("move", "aside") or copy ("copy") from `from` to `to` if it was taken.
// Every such step ends at a name where nothing was, and newer steps are undone first, so a file
// at `to` means that the step was taken: a renamed file is renamed back, a copy removed.
// Failure: the system's error text.
Status undo_swap_step(std::string_view kind, const std::string& from, const std::string& to);

// The folders that a target at `relative_name` below `top` passes through, outermost first,
// each joined to `top` (entry_target's rule) with "." and ".." resolved by the names; the
// last part of the name is included.
std::vector<std::string> folders_on_the_way(const std::string& top, std::string_view relative_name);

}  // namespace tarnovek::install
