// The pieces the game directory already holds, copied into the staged files as the installed
// files are read, once each: every installed file about to be replaced is cut by the release's
// rule, each of its pieces hashed (on two threads), and each piece that a new file's table wants
// is written at its place in that staged file straight from the bytes just hashed. A piece moved
// within a file, or to another file being updated, is found all the same, and a piece is never
// read twice, so an installed file that changes meanwhile can only make fewer pieces match.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "delivery/pieces/staged_pieces.h"
#include "platform/result.h"

namespace tarnovek::install {

struct LocalCopy {
  bool stopped = false;    // `stop` answered true: what was written is kept
  std::size_t copied = 0;  // pieces written into the staged files
};

// Reads each of `sources` (a file that is missing or cannot be read adds nothing) and writes
// into `staged` every piece not yet done that it holds. `stop` is polled between blocks.
// Failure: the system's error text of a write.
Result<LocalCopy> copy_local_pieces(const std::vector<std::string>& sources,
                                    std::vector<StagedPieces*> staged,
                                    const std::function<bool()>& stop);

}  // namespace tarnovek::install
