// A file's piece table: how the release packer cut one file of the client and where each
// piece's bytes lie in the archive. Published beside the archive and trusted only through the
// signed manifest, which names the table's size and SHA-256:
//
//   <archive path>.pieces/<the table's SHA-256>
//     tarnovek piece table 1
//     cut fastcdc-1 16384 65536 262144        the cut rule and its sizes
//     file <size> <SHA-256>                   the whole file, as its manifest row
//     entry <method> <data offset> <packed size>
//                                             0 stored, 8 Deflate with a sync flush after every
//                                             piece; the entry's first data byte in the archive
//     piece <size> <packed size> <SHA-256>    one per piece, in file order
//
// A Deflate piece decodes on its own with raw inflate given the 32 KiB of the file before it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/sha256.h"

namespace tarnovek::install {

inline constexpr std::string_view kPieceTableHeader = "tarnovek piece table 1";

struct Piece {
  std::uint64_t offset = 0;         // in the file
  std::uint32_t size = 0;           // at most kPieceMaxSize
  std::uint64_t packed_offset = 0;  // in the archive
  std::uint32_t packed_size = 0;
  platform::Sha256Digest sha256{};
};

struct PieceTable {
  std::uint64_t file_size = 0;
  platform::Sha256Digest file_sha256{};
  std::uint16_t method = 0;  // 0 stored, 8 Deflate
  std::uint64_t data_offset = 0;
  std::uint64_t packed_size = 0;
  std::vector<Piece> pieces;
};

// The most a Deflate piece can take: a piece of random bytes is stored in blocks of up to
// 64 KiB, each with a 5-byte header, and the sync flush adds an empty block.
inline constexpr std::uint32_t kMostPackedPieceSize = 256 * 1024 + 1024;

// Reads a table strictly; every piece's sizes are within the cut rule's and add up to the
// file's and the entry's. Failure: "line N: <what is wrong>".
Result<PieceTable> parse_piece_table(std::string_view text);

}  // namespace tarnovek::install
