// The swap of a launcher that was killed part-way, taken up from its journal (swap_journal.h)
// by the next install before it touches anything else.
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::install {

// When the staging folder of `game_dir` holds a swap journal:
//  - without its completion mark, every line is undone, newest first (undo_swap_line: each
//    undo acts only on what its step left, so lines of steps never taken and undos already
//    done change nothing), then the journal goes, then the folders the install made that are
//    empty. The staged files are back in the staging folder, so a ranged install's fetched
//    files are used again;
//  - with the mark, the clean-up is finished: the replaced files kept beside their targets
//    and the staging folder are removed.
// Nothing there, or a staging folder that is a link, is fine. Failure: "the client could not be
// put back after an interrupted install: " and the system's error text; the journal then stays
// for the next attempt. A journal that cannot be read fails the same way and names the staging
// folder, which is kept whole: it may hold the only copy of the player's files.
Status finish_interrupted_swap(const std::string& game_dir);

}  // namespace tarnovek::install
