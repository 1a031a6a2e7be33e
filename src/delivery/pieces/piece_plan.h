// Which pieces of a file an update copies from the game directory and which it fetches, and
// the requests that fetch them: neighbouring missing pieces are fetched by one single-range
// request when the pieces between them are few, and a file that lacks most of its pieces is
// fetched in one request.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/pieces/local_pieces.h"
#include "delivery/pieces/piece_table.h"

namespace tarnovek::install {

// Pieces closer than this (packed bytes) are fetched with the ones around them: a request costs
// more than that many bytes.
inline constexpr std::uint64_t kPieceMergeGap = 64 * 1024;

// Pieces [first, end) of a table, fetched by one request.
struct PieceRun {
  std::size_t first = 0;
  std::size_t end = 0;
};

struct PiecePlan {
  // One per piece of the table; nullptr where the piece is fetched (or already staged, before
  // the first planned piece).
  std::vector<const LocalPiece*> local;
  std::vector<PieceRun> runs;  // in file order
  std::uint64_t fetch_bytes = 0;
};

// Plans pieces [first_piece, end) of `table` with what `local` holds.
PiecePlan plan_pieces(const PieceTable& table, std::size_t first_piece, const LocalPieces& local);

}  // namespace tarnovek::install
