// The swap of a launcher that was killed part-way, taken up from its journal (swap_journal.h)
// by the next install before it touches anything else.
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::install {

// When the staging folder of `game_dir` holds a swap journal:
//  - without its completion mark, every recorded step is undone, newest first: a renamed file
//    is renamed back (each undo checks that its step was taken), a copy is removed, then the
//    journal, then the folders the install made that are empty. The staged files are back in
//    the staging folder, so a ranged install's fetched files are used again;
//  - with the mark, the clean-up is finished: the replaced files kept beside their targets
//    and the staging folder are removed.
// Nothing there, or a staging folder that is a link, is fine. Failure: "the client could not be
// put back after an interrupted install: " and the system's error text; the journal then stays
// for the next attempt.
Status finish_interrupted_swap(const std::string& game_dir);

}  // namespace tarnovek::install
