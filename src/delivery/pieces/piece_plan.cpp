#include "delivery/pieces/piece_plan.h"

namespace tarnovek::install {

PiecePlan plan_pieces(const PieceTable& table, std::size_t first_piece, const LocalPieces& local) {
  PiecePlan plan;
  const std::vector<Piece>& pieces = table.pieces;
  plan.local.assign(pieces.size(), nullptr);
  std::uint64_t missing = 0;
  std::uint64_t all = 0;
  for (std::size_t i = first_piece; i < pieces.size(); ++i) {
    plan.local[i] = local.find(pieces[i].sha256, pieces[i].size);
    all += pieces[i].packed_size;
    if (plan.local[i] == nullptr) missing += pieces[i].packed_size;
  }
  if (missing == 0) return plan;
  // Copying the few pieces left would save little and cost many requests: one request.
  if (missing >= all / 4 * 3) {
    for (std::size_t i = first_piece; i < pieces.size(); ++i) plan.local[i] = nullptr;
    plan.runs.push_back({first_piece, pieces.size()});
    plan.fetch_bytes = all;
    return plan;
  }
  for (std::size_t i = first_piece; i < pieces.size(); ++i) {
    if (plan.local[i] != nullptr) continue;
    // A missing piece after a short stretch of local ones joins the request before it; the
    // local pieces in between are fetched too.
    if (!plan.runs.empty()) {
      PieceRun& last = plan.runs.back();
      const std::uint64_t gap = pieces[i].packed_offset - (pieces[last.end - 1].packed_offset +
                                                           pieces[last.end - 1].packed_size);
      if (gap < kPieceMergeGap) {
        for (std::size_t j = last.end; j < i; ++j) plan.local[j] = nullptr;
        last.end = i + 1;
        continue;
      }
    }
    plan.runs.push_back({i, i + 1});
  }
  for (const PieceRun& run : plan.runs) {
    plan.fetch_bytes += pieces[run.end - 1].packed_offset + pieces[run.end - 1].packed_size -
                        pieces[run.first].packed_offset;
  }
  return plan;
}

}  // namespace tarnovek::install
