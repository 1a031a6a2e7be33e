// The swap of a staged install: staged files renamed over the installed ones, with a record of
// every change so that a failure part-way can put the game directory back as it was.
//
// A replaced file is not deleted but renamed into the backup folder and kept there until the
// install ends, so the disk must hold the old and the new client at once while the swap runs.
//
// The whole swap is announced before its first step: write_to() makes the staged files durable,
// then writes one line per folder it may make and per file it will place (swap_lines.h) and
// flushes them once, so a launcher killed or a machine losing power during the swap leaves a
// journal that covers every step taken, for the next install (swap_recovery.h). Each undo reads
// what the disk holds, so lines of steps never taken do no harm.
//
// A folder of the game directory may be a link to another file system, where no rename from
// the staging folder reaches. There the staged file is copied into a free name beside its
// target and checked, and then renamed into place; the file it replaces is renamed to another
// free name beside it. That step is announced on its own line, flushed before it is taken.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/staging/swap_lines.h"
#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::install {

// One step of a swap: a folder made, or a staged file placed at its target.
struct SwapStep {
  bool folder = false;
  std::string target;
  std::string staged;                           // a file's staged copy
  std::vector<std::string> folders_on_the_way;  // outermost first; a folder's own name last
};

class SwapJournal {
 public:
  // Replaced files go to "<backup_folder>/<n>"; the folder must exist on the same file system.
  explicit SwapJournal(std::string backup_folder) : backup_folder_(std::move(backup_folder)) {}

  // Creates `folder` with all missing parents (platform::create_folders, same failure text),
  // noting for remove_made_folders which of `candidates` (folders on the way to it, outermost
  // first) were not there before. For folders made before write_to (the game directory).
  Status create_folders(const std::string& folder, const std::vector<std::string>& candidates);

  // Announces `steps`: their staged files flushed to the disk, then a new journal at `path`
  // holding the folders already made and a line per step, flushed with its folder. No step is
  // taken yet. Failure: the system's error text.
  Status write_to(const std::string& path, std::vector<SwapStep> steps);

  // Takes the step at `index` of those announced, in order: a folder made with the folders on
  // the way, or a staged file renamed to its target. A file already at the target must be
  // writable, as writing over it would need (read-only, in use on Windows and folders are
  // refused with the system's error text), and is moved into the backup folder first. On
  // Windows the target keeps the installed file's spelling.
  Status take_step(std::size_t index);

  // Marks the swap complete in the file once every rename is on the disk (best effort: without
  // the mark a killed launcher's swap is put back instead of finished, which leaves the old
  // client whole too).
  void commit();

  // Closes and removes the file, once the game directory is as it was or the install is done.
  void discard_file();

  // Undoes the steps, newest first, as the next install undoes them from the file
  // (undo_swap_line): added files go back to the staging folder, replaced files are put back.
  // Stops at the first file that cannot be moved back and answers false: everything from there
  // on stays as it is, and the staging folder and the file must be kept for the next install,
  // which goes on from there.
  bool put_back_files();

  // Removes the folders made for the swap that are empty again, innermost first (a game directory
  // made by the install only once the staging folder inside it is gone: call it again then).
  void remove_made_folders();

  // After a successful swap: removes the replaced files kept beside their targets on other
  // file systems (those in the backup folder go with the staging folder).
  void remove_backups_beside_targets();

 private:
  // The step's file placed beside a target on another file system: announced, then the
  // installed file renamed to a free name, the staged one copied and checked, then renamed.
  Status place_beside(const SwapLine& entry);
  Status write_line(const SwapLine& line);
  // Flushes the folders whose names the lines changed.
  Status sync_touched_folders() const;

  std::string backup_folder_;
  std::vector<SwapStep> steps_;
  std::vector<std::size_t> step_lines_;  // each file step's line in lines_
  std::vector<SwapLine> lines_;          // as in the file, folders and the "done" mark aside
  std::vector<std::string> placed_;
  std::vector<std::string> kept_beside_;
  std::vector<std::string> made_folders_;
  std::string file_path_;
  std::optional<platform::OutputFile> file_;
};

// The folders that a target at `relative_name` below `top` passes through, outermost first,
// each joined to `top` (entry_target's rule) with "." and ".." resolved by the names; the
// last part of the name is included.
std::vector<std::string> folders_on_the_way(const std::string& top, std::string_view relative_name);

}  // namespace tarnovek::install
