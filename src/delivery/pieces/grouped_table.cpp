/*
 * Reads the binary top table and the fine lists, refusing input whose numbers contradict each
 * other, and merges them into one flat table of pieces. A cursor over the bytes yields numbers,
 * digests and fixed text; the parsers range-check what it yields and build up offsets from the
 * sizes, since the format stores only sizes for groups and pieces. The top table comes first,
 * because each fine list is checked against its group's entry there. Merging then takes a group's
 * pieces from what was already written or from its fine list. The grouping rule and the group name
 * are computed here too, so that both sides of a comparison agree.
 */
#include "delivery/pieces/grouped_table.h"

#include <cstring>
#include <optional>
#include <string>

#include "delivery/pieces/content_cuts.h"

namespace tarnovek::install {
namespace {

// The text lines after the header: the cut rule and the group rule the table was made with.
std::string rule_lines() {
  const CutRule& rule = kCutRule2;
  // Built from the constants in use and compared byte for byte, so changing any of them makes
  // tables made with the old values unreadable.
  return "cut " + std::string(rule.name) + " " + std::to_string(rule.min_size) + " " +
         std::to_string(rule.average_size) + " " + std::to_string(rule.max_size) + "\ngroups " +
         std::to_string(kGroupMinPieces) + " " + std::to_string(kGroupDivisor) + " " +
         std::to_string(kGroupMaxPieces) + "\n";
}

// The largest a fine list's entry can be: two numbers of up to 3 bytes and a digest.
constexpr std::uint64_t kMostListEntry = 3 + 3 + 32;
// The smallest entry: a number below 128 takes one byte. With the bound above, a group of 10
// pieces must have a list of 340 to 380 bytes.
constexpr std::uint64_t kLeastListEntry = 1 + 1 + 32;

// A cursor that never passes the end of the bytes, so the subtractions of at_ from the size cannot
// wrap. It only borrows the bytes, which must outlive it.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t at() const { return at_; }
  bool at_end() const { return at_ == bytes_.size(); }

  // Seven bits a byte, lowest first, the high bit meaning that more follow: 0x80 0x40 gives 0 +
  // (64 << 7) = 8192. Nothing is returned when the bytes run out or the value does not fit 64
  // bits; the bytes read until then stay consumed.
  std::optional<std::uint64_t> number() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && at_ < bytes_.size(); shift += 7) {
      const std::uint8_t byte = bytes_[at_++];
      const std::uint64_t part = byte & 0x7F;
      // The tenth byte holds the 64th bit only.
      if (shift == 63 && part > 1) return std::nullopt;
      value |= part << shift;
      if ((byte & 0x80) == 0) {
        // One encoding per number: no trailing zero byte.
        if (byte == 0 && shift > 0) return std::nullopt;
        return value;
      }
    }
    return std::nullopt;
  }

  std::optional<platform::Sha256Digest> digest() {
    platform::Sha256Digest digest;
    if (bytes_.size() - at_ < digest.size()) return std::nullopt;
    std::memcpy(digest.data(), bytes_.data() + at_, digest.size());
    at_ += digest.size();
    return digest;
  }

  // Moves on only on a match, so an error reported after a mismatch names the byte where the
  // expected text should have begun: 23, the header's length, for another cut rule.
  bool text(std::string_view expected) {
    if (bytes_.size() - at_ < expected.size() ||
        std::memcmp(bytes_.data() + at_, expected.data(), expected.size()) != 0) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::unexpected<std::string> byte_error(const Reader& reader, std::string_view what) {
  return fail("byte " + std::to_string(reader.at()) + ": " + std::string(what));
}

}  // namespace

bool ends_group(std::size_t pieces, const platform::Sha256Digest& last_digest) {
  // The upper limit is tested first, so a group of 128 pieces ends whatever its last digest is.
  // Below 8 pieces even a matching digest does not end one.
  if (pieces >= kGroupMaxPieces) return true;
  if (pieces < kGroupMinPieces) return false;
  // Assembled byte by byte so that the result does not depend on the machine's byte order. A
  // digest starting 30 00 00 00 (hex) reads as 48, a multiple of 24, and ends the group.
  const std::uint32_t value = static_cast<std::uint32_t>(last_digest[0]) |
                              static_cast<std::uint32_t>(last_digest[1]) << 8 |
                              static_cast<std::uint32_t>(last_digest[2]) << 16 |
                              static_cast<std::uint32_t>(last_digest[3]) << 24;
  return value % kGroupDivisor == 0;
}

Result<platform::Sha256Digest> group_name(std::span<const PieceId> pieces) {
  platform::Sha256 sha;
  for (const PieceId& piece : pieces) {
    // The size is hashed as four fixed bytes, so each piece adds exactly 36 bytes and piece
    // boundaries cannot blur: 8192 goes in as 00 20 00 00. Changing this layout changes every
    // group's name.
    const std::uint8_t size[4] = {
        static_cast<std::uint8_t>(piece.size), static_cast<std::uint8_t>(piece.size >> 8),
        static_cast<std::uint8_t>(piece.size >> 16), static_cast<std::uint8_t>(piece.size >> 24)};
    sha.update(size, sizeof size);
    sha.update(piece.sha256.data(), piece.sha256.size());
  }
  return sha.finish();
}

Result<GroupedTable> parse_grouped_table(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  if (!reader.text(kGroupedTableHeader)) return byte_error(reader, "not a piece table");
  // Pieces cut or grouped by another rule would never be found in the installed file.
  if (!reader.text(rule_lines())) return byte_error(reader, "another cut rule");
  GroupedTable table;
  auto file_size = reader.number();
  auto file_sha = reader.digest();
  auto method = reader.number();
  auto data_offset = reader.number();
  auto packed_size = reader.number();
  auto lists_size = reader.number();
  auto groups = reader.number();
  if (!file_size || !file_sha || !method || !data_offset || !packed_size || !lists_size ||
      !groups) {
    return byte_error(reader, "the table ends early");
  }
  // Compared by subtraction because the sum could wrap. Past this check, data_offset + packed_size
  // fits 64 bits, which the running packed offsets below rely on.
  if ((*method != 0 && *method != 8) || *data_offset > UINT64_MAX - *packed_size) {
    return byte_error(reader, "malformed entry");
  }
  table.file_size = *file_size;
  table.file_sha256 = *file_sha;
  table.method = static_cast<std::uint16_t>(*method);
  table.data_offset = *data_offset;
  table.packed_size = *packed_size;
  table.lists_size = *lists_size;
  // Each group takes at least 35 bytes here: no count is believed past what the table holds.
  if (*groups > bytes.size() / 35) return byte_error(reader, "more groups than the table holds");
  table.groups.reserve(static_cast<std::size_t>(*groups));
  PieceGroup next;
  // `next` carries the running offsets from group to group. The packed one counts from the start
  // of the archive and so begins at the entry's data; the other two begin at 0.
  next.packed_offset = table.data_offset;
  for (std::uint64_t g = 0; g < *groups; ++g) {
    auto pieces = reader.number();
    auto size = reader.number();
    auto packed = reader.number();
    auto list_size = reader.number();
    auto name = reader.digest();
    if (!name) return byte_error(reader, "the table ends early");
    const std::uint64_t max_piece = kCutRule2.max_size;
    // The piece count is limited to 128 before it is used as a factor, so the products stay small.
    // A piece has at least one byte, plain and packed, and a stored entry (method 0) has equal
    // sizes. Counts below kGroupMinPieces pass, since the end of a file can leave a short last
    // group.
    if (*pieces == 0 || *pieces > kGroupMaxPieces || *size < *pieces ||
        *size > *pieces * max_piece || *packed < *pieces ||
        *packed > *pieces * kMostPackedPieceSize || (table.method == 0 && *packed != *size) ||
        *list_size < *pieces * kLeastListEntry || *list_size > *pieces * kMostListEntry) {
      return byte_error(reader, "a group of an impossible size");
    }
    next.pieces = static_cast<std::uint32_t>(*pieces);
    next.size = *size;
    next.packed_size = *packed;
    next.list_size = static_cast<std::uint32_t>(*list_size);
    next.name = *name;
    // Each size is compared with what remains, not added first, so nothing can wrap: with a file
    // of 100 bytes and an offset of 60, a group of 41 is refused. Passing keeps each offset within
    // its total, which keeps the next round's subtractions valid.
    if (next.size > table.file_size - next.offset ||
        next.packed_size > table.packed_size - (next.packed_offset - table.data_offset) ||
        next.list_size > table.lists_size - next.list_offset) {
      return byte_error(reader, "the groups exceed the file");
    }
    table.groups.push_back(next);
    next.offset += next.size;
    next.packed_offset += next.packed_size;
    next.list_offset += next.list_size;
  }
  if (!reader.at_end()) return byte_error(reader, "bytes after the last group");
  // The loop only rules out too much; this rules out too little. A table without groups passes
  // only if all three totals are 0.
  if (next.offset != table.file_size ||
      next.packed_offset - table.data_offset != table.packed_size ||
      next.list_offset != table.lists_size) {
    return byte_error(reader, "the groups do not add up to the file");
  }
  return table;
}

Result<std::vector<Piece>> parse_fine_list(std::span<const std::uint8_t> bytes,
                                           const PieceGroup& group, std::uint16_t method) {
  // The bytes must be this group's list alone, already cut out of the lists file.
  if (bytes.size() != group.list_size) return fail("it does not match its group");
  Reader reader(bytes);
  std::vector<Piece> pieces;
  std::vector<PieceId> ids;
  pieces.reserve(group.pieces);
  ids.reserve(group.pieces);
  // Places are not in the list: they are summed up from the group's own offsets, so the order of
  // the entries decides where each piece lies.
  std::uint64_t offset = group.offset;
  std::uint64_t packed_offset = group.packed_offset;
  for (std::uint32_t k = 0; k < group.pieces; ++k) {
    auto size = reader.number();
    auto packed = reader.number();
    auto sha = reader.digest();
    if (!sha) return fail("malformed");
    if (*size == 0 || *size > kCutRule2.max_size || *packed == 0 ||
        *packed > kMostPackedPieceSize || (method == 0 && *packed != *size)) {
      return fail("a piece of an impossible size");
    }
    pieces.push_back(Piece{offset, static_cast<std::uint32_t>(*size), packed_offset,
                           static_cast<std::uint32_t>(*packed), *sha});
    ids.push_back(PieceId{static_cast<std::uint32_t>(*size), *sha});
    offset += *size;
    packed_offset += *packed;
  }
  // The sums must meet the group's sizes exactly, so that the last piece ends where the next group
  // begins.
  if (!reader.at_end() || offset - group.offset != group.size ||
      packed_offset - group.packed_offset != group.packed_size) {
    return fail("it does not match its group");
  }
  // Sizes and digests are proved by recomputing the name. It does not cover packed sizes, which
  // rest on the range and sum checks above.
  auto name = group_name(ids);
  if (!name) return fail(name.error());
  if (*name != group.name) return fail("it does not match its group");
  return pieces;
}

// `held` needs an entry for each group, and `lists` one at the index of each group not held. The
// pieces in `held` are taken as they are, without comparing their sizes with the group's.
Result<ResolvedTable> resolve_grouped_table(
    const GroupedTable& top, const std::vector<std::optional<std::vector<PieceId>>>& held,
    const std::vector<std::vector<std::uint8_t>>& lists) {
  ResolvedTable resolved;
  PieceTable& table = resolved.table;
  table.file_size = top.file_size;
  table.file_sha256 = top.file_sha256;
  table.method = top.method;
  table.data_offset = top.data_offset;
  table.packed_size = top.packed_size;
  for (std::size_t g = 0; g < top.groups.size(); ++g) {
    const PieceGroup& group = top.groups[g];
    if (held[g]) {
      std::uint64_t offset = group.offset;
      for (std::size_t k = 0; k < held[g]->size(); ++k) {
        const PieceId& id = (*held[g])[k];
        const bool last = k + 1 == held[g]->size();
        // Keeps the packed ranges in order and without gaps. Three pieces of a group with 5000
        // packed bytes at 900 get 0, 0 and 5000 bytes, all at 900, so the last ends at 5900, where
        // the next group starts.
        table.pieces.push_back(Piece{offset, id.size, group.packed_offset,
                                     last ? static_cast<std::uint32_t>(group.packed_size) : 0,
                                     id.sha256});
        resolved.written.push_back(1);
        offset += id.size;
      }
      continue;
    }
    auto pieces = parse_fine_list(lists[g], group, top.method);
    if (!pieces) return fail("group " + std::to_string(g) + ": " + pieces.error());
    table.pieces.insert(table.pieces.end(), pieces->begin(), pieces->end());
    // Only the entries just added become 0; the marks of earlier groups stay, and the two vectors
    // keep equal lengths.
    resolved.written.resize(table.pieces.size(), 0);
  }
  return resolved;
}

}  // namespace tarnovek::install
