/*
 * Turns the pieces not yet staged into runs, each a single packed byte range, by walking the table
 * once and extending the latest run where it can.
 */
#include "delivery/pieces/piece_plan.h"

namespace tarnovek::install {

std::uint64_t run_bytes(const PieceTable& table, std::size_t first, std::size_t end) {
  // Needs first < end; an empty range would index before its first piece.
  const Piece& last = table.pieces[end - 1];
  return last.packed_offset + last.packed_size - table.pieces[first].packed_offset;
}

PiecePlan plan_pieces(const StagedPieces& staged, std::uint64_t merge_gap) {
  const PieceTable& table = staged.table();
  const std::vector<Piece>& pieces = table.pieces;
  PiecePlan plan;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (staged.done(i)) continue;
    if (!plan.runs.empty()) {
      PieceRun& last = plan.runs.back();
      // Neighbours have gap 0. With a merge_gap of 65536, missing pieces 3 and 5 around a done
      // piece of 20000 packed bytes become run [3, 6).
      const std::uint64_t gap = pieces[i].packed_offset - (pieces[last.end - 1].packed_offset +
                                                           pieces[last.end - 1].packed_size);
      // A missing piece after a short stretch of done ones joins the request before it, unless
      // that request is full.
      if (gap < merge_gap && run_bytes(table, last.first, i + 1) <= kPieceRequestBytes) {
        last.end = i + 1;
        continue;
      }
    }
    plan.runs.push_back({i, i + 1});
  }
  for (const PieceRun& run : plan.runs) plan.fetch_bytes += run_bytes(table, run.first, run.end);
  return plan;
}

}  // namespace tarnovek::install
