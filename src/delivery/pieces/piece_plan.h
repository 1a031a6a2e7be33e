// The requests that fetch the pieces of a file that neither the installed files nor an earlier
// install gave: neighbouring missing pieces are fetched by one single-range request when the
// pieces between them are few, and a long run of missing pieces is cut into requests of a few
// MiB, so that several connections share it and memory stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/pieces/staged_pieces.h"

namespace tarnovek::install {

// Pieces closer than this (packed bytes) are fetched with the ones around them: a request costs
// more than that many bytes.
inline constexpr std::uint64_t kPieceMergeGap = 64 * 1024;
// The most packed bytes one request asks for, unless a single piece is larger.
inline constexpr std::uint64_t kPieceRequestBytes = 2 * 1024 * 1024;

// Pieces [first, end) of a table, fetched by one request; the pieces already done among them
// are fetched and passed over.
struct PieceRun {
  std::size_t first = 0;
  std::size_t end = 0;
};

struct PiecePlan {
  std::vector<PieceRun> runs;  // in file order
  std::uint64_t fetch_bytes = 0;
};

// The packed bytes of pieces [first, end).
std::uint64_t run_bytes(const PieceTable& table, std::size_t first, std::size_t end);

// Pieces of a table of format 2 are about 8 KiB: one between two missing ones costs more than
// another range of a request.
inline constexpr std::uint64_t kFinePieceMergeGap = 1024;

// Plans the pieces `staged` does not hold yet, fetching the pieces less than `merge_gap` packed
// bytes apart with one range.
PiecePlan plan_pieces(const StagedPieces& staged, std::uint64_t merge_gap = kPieceMergeGap);

}  // namespace tarnovek::install
