// The lines of the swap's journal (swap_journal.h), and how each is undone.
//
//   tarnovek swap journal 2
//   folder<TAB><folder>                               a folder the swap may make
//   entry<TAB><staged><TAB><target><TAB><backup>      <staged> renamed to <target>, the file
//                                                     there (if any) first renamed to <backup>
//   beside<TAB><staged><TAB><target><TAB><kept><TAB><copy><TAB>fresh|replace
//                                                     <target> lies on another file system:
//                                                     the installed file renamed to <kept>
//                                                     ("replace"; "fresh": nothing was there),
//                                                     <staged> copied to <copy>, which is then
//                                                     renamed to <target>
//   done                                              the swap is complete; clean-up is left
//
// Journals of the first format (written before each step: "move", "aside" and "copy" with
// <from> and <to>) are still read, so that an update of the launcher takes up a swap that the
// older one left.
//
// Names are whole paths, escaped as escaped_record_value escapes. A last line without its line
// end was never acted on.
//
// A line is written before its step is taken and may stand for a step never taken, and a
// put-back may itself be cut short and run again. So each undo reads what the disk holds and
// acts only on what the step left: a staged file is missing only once it was renamed into
// place, a backup name holds a file only once the installed file went there, and every rename
// back refuses to replace anything. A file found under two names of a line (an older launcher
// moved files back by a hard link and an unlink, and was stopped in between) is one move cut
// short, which the undo finishes. Undoing a line twice changes nothing the second time, and
// the only file an undo removes is a copy whose original stays in the staging folder, or a
// second name of a file that stays under the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tarnovek::install {

inline constexpr std::string_view kSwapJournalFirstLine = "tarnovek swap journal 2";
inline constexpr std::string_view kSwapJournalFirstLineV1 = "tarnovek swap journal 1";

struct SwapLine {
  enum class Kind { folder, entry, beside, move, aside, copy };
  Kind kind = Kind::folder;
  std::string from;    // entry, beside: the staged file; move, aside, copy: the source
  std::string target;  // entry, beside: where the file lands; folder: the folder; else the
                       // destination
  std::string backup;  // entry: the installed file's backup name; beside: the kept name
  std::string copy;    // beside: the name the copy is made at
  bool fresh = false;  // beside: nothing was at the target
};

inline SwapLine make_swap_line(SwapLine::Kind kind, std::string from, std::string target,
                               std::string backup = {}, std::string copy = {}, bool fresh = false) {
  return SwapLine{kind, std::move(from), std::move(target), std::move(backup), std::move(copy),
                  fresh};
}

// The line as written, with its line end.
std::string swap_journal_line(const SwapLine& line);

// One complete line of a journal of `version` (1 or 2) without its line end; "done" is not a
// step and answers nothing, as does a malformed line (`malformed` is then set).
std::optional<SwapLine> parse_swap_journal_line(std::string_view text, int version,
                                                bool& malformed);

// Undoes what the line's step left on the disk, as the comment above says. Copies that a
// journal of the first format made are not removed here but added to `leftover_copies`: a
// put-back run again after a kill could otherwise take a restored file for one of them; remove
// them once the journal is gone. Failure: the system's error text, or "<name> is in the way of
// the file put back".
Status undo_swap_line(const SwapLine& line, std::vector<std::string>& leftover_copies);

// The folders whose names the line's step or its undo change (sync_folder before the journal
// says that these changes are done).
std::vector<std::string> folders_touched_by(const SwapLine& line);

}  // namespace tarnovek::install
