// A file's piece table of format 2: binary, in two levels, so that what an update fetches of
// it grows with the change rather than with the file. The top table (named and trusted through
// the signed manifest, like a table of format 1) lists content-defined groups of pieces, each
// named by the SHA-256 of its pieces' sizes and digests: a group the installed file holds is
// recognised by that name alone. Each group's fine list (its pieces' sizes, packed sizes and
// SHA-256) lies in a second file beside the top table and is fetched only for the groups the
// installed file does not hold; it is checked against its group's name and sizes.
//
//   <archive path>.pieces/<SHA-256 of the top table>
//     "tarnovek piece table 2\n" "cut fastcdc-2 2048 8192 32768\n" "groups 8 24 128\n"
//     file size, file SHA-256, method (0 or 8), the entry's data offset, its packed size,
//     the size of the lists file, the number of groups
//     per group: pieces, size, packed size, list size, name (SHA-256)
//   <archive path>.pieces/<SHA-256 of the top table>.lists
//     per group, per piece: size, packed size, SHA-256
//
// Numbers are unsigned LEB128 (no needless trailing byte), digests 32 raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "delivery/pieces/piece_table.h"
#include "platform/result.h"
#include "platform/sha256.h"

namespace tarnovek::install {

inline constexpr std::string_view kGroupedTableHeader = "tarnovek piece table 2\n";

// A group ends after a piece once it holds kGroupMinPieces and the piece's SHA-256, its first
// 4 bytes read little-endian, is a multiple of kGroupDivisor, or once it holds kGroupMaxPieces:
// about 32 pieces (256 KiB) a group, cut by content so that an edit moves only the groups
// around it.
inline constexpr std::size_t kGroupMinPieces = 8;
inline constexpr std::uint32_t kGroupDivisor = 24;
inline constexpr std::size_t kGroupMaxPieces = 128;

bool ends_group(std::size_t pieces, const platform::Sha256Digest& last_digest);

// What names a group: its pieces' sizes and digests, in order.
struct PieceId {
  std::uint32_t size = 0;
  platform::Sha256Digest sha256{};
};
// The group's name: the SHA-256 of each piece's size (4 bytes, little-endian) and digest.
Result<platform::Sha256Digest> group_name(std::span<const PieceId> pieces);

struct PieceGroup {
  std::uint32_t pieces = 0;
  std::uint64_t offset = 0;  // in the file
  std::uint64_t size = 0;
  std::uint64_t packed_offset = 0;  // in the archive
  std::uint64_t packed_size = 0;
  std::uint64_t list_offset = 0;  // in the lists file
  std::uint32_t list_size = 0;
  platform::Sha256Digest name{};
};

struct GroupedTable {
  std::uint64_t file_size = 0;
  platform::Sha256Digest file_sha256{};
  std::uint16_t method = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t lists_size = 0;
  std::vector<PieceGroup> groups;
};

// Reads a top table strictly: every group's sizes within what its pieces can have, adding up to
// the file's, the entry's and the lists file's. Failure: "byte N: <what is wrong>".
Result<GroupedTable> parse_grouped_table(std::span<const std::uint8_t> bytes);

// Reads `group`'s fine list (exactly its list size; `method` the entry's), which must name the
// group: the pieces, their places in the file and the archive. Failure: what is wrong ("it does
// not match its group", "malformed").
Result<std::vector<Piece>> parse_fine_list(std::span<const std::uint8_t> bytes,
                                           const PieceGroup& group, std::uint16_t method);

// A top table with every group's pieces known, as one table of the file: a group the installed
// files hold (`held[g]`: its pieces, already written into the staged file) has its pieces
// without their packed sizes, which are never needed since none of them is fetched (each but the
// last gets 0 packed bytes at the group's packed offset, the last the group's); every other
// group's pieces come from its fine list `lists[g]`. `written` gets one byte per piece, 1 for
// those of held groups. Failure: "group N: <what is wrong with its fine list>".
struct ResolvedTable {
  PieceTable table;
  std::vector<std::uint8_t> written;
};
Result<ResolvedTable> resolve_grouped_table(
    const GroupedTable& top, const std::vector<std::optional<std::vector<PieceId>>>& held,
    const std::vector<std::vector<std::uint8_t>>& lists);

}  // namespace tarnovek::install
