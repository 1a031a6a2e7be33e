// The two-level piece table of format 2: its strict reader, the fine lists checked against
// their groups' names and sizes, and a table resolved from groups held and groups listed.
#include "delivery/pieces/grouped_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnovek::install {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low seven bits first and sets the high bit of each byte that has another after it.
// 3000 is 23 * 128 + 56, so it becomes 0xB8 0x17. The loop tests its condition at the end so that
// 0 still gives one byte.
void put_number(Bytes& out, std::uint64_t value) {
  do {
    const auto byte = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    // The value is already shifted here, so it tells whether more bits follow this byte.
    out.push_back(value ? byte | 0x80 : byte);
  } while (value);
}

void put_digest(Bytes& out, const platform::Sha256Digest& digest) {
  out.insert(out.end(), digest.begin(), digest.end());
}

// Counts up from the seed: digest_of(1) is the bytes 1 to 32. Different seeds differ in every
// byte, so a digest put in the wrong place shows up.
platform::Sha256Digest digest_of(std::uint8_t seed) {
  platform::Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(seed + i);
  return digest;
}

struct ListedPiece {
  std::uint32_t size;
  std::uint32_t packed;
  platform::Sha256Digest sha256;
};

Bytes fine_list(const std::vector<ListedPiece>& pieces) {
  Bytes out;
  for (const ListedPiece& piece : pieces) {
    put_number(out, piece.size);
    put_number(out, piece.packed);
    put_digest(out, piece.sha256);
  }
  return out;
}

// A group's name is taken over the sizes and digests of its pieces in order. The packed sizes do
// not enter it, so a change to them alone leaves the name as it was.
platform::Sha256Digest name_of(const std::vector<ListedPiece>& pieces) {
  std::vector<PieceId> ids;
  for (const ListedPiece& piece : pieces) ids.push_back({piece.size, piece.sha256});
  return *group_name(ids);
}

// Two groups: 3000 + 5000 bytes, then 4000; Deflate at archive offset 100.
const std::vector<ListedPiece> kFirst = {{3000, 1000, digest_of(1)}, {5000, 2000, digest_of(2)}};
const std::vector<ListedPiece> kSecond = {{4000, 1500, digest_of(3)}};

Bytes header() {
  const std::string text =
      "tarnovek piece table 2\ncut fastcdc-2 2048 8192 32768\ngroups 8 24 128\n";
  return Bytes(text.begin(), text.end());
}

// The sums and the list's length are worked out from the same pieces that fine_list writes, so the
// entry and its list agree. For kFirst that is 2 pieces, 8000 bytes, 3000 packed and a list of 72
// bytes: two pieces of 2 + 2 + 32 bytes each.
void put_group(Bytes& out, const std::vector<ListedPiece>& pieces) {
  std::uint64_t size = 0, packed = 0;
  for (const ListedPiece& piece : pieces) {
    size += piece.size;
    packed += piece.packed;
  }
  put_number(out, pieces.size());
  put_number(out, size);
  put_number(out, packed);
  put_number(out, fine_list(pieces).size());
  put_digest(out, name_of(pieces));
}

// The top table of kFirst and kSecond, with `file_size` for the file's size.
Bytes top_table(std::uint64_t file_size = 12000) {
  Bytes out = header();
  // Only this number follows the parameter. The groups below still add up to 12000, so any other
  // value makes a table whose groups do not fit its file.
  put_number(out, file_size);
  put_digest(out, digest_of(9));
  put_number(out, 8);
  put_number(out, 100);
  put_number(out, 4500);
  put_number(out, fine_list(kFirst).size() + fine_list(kSecond).size());
  put_number(out, 2);
  put_group(out, kFirst);
  put_group(out, kSecond);
  return out;
}

TEST(GroupedTable, ResolvesHeldGroupsAndListedOnesIntoOneTable) {
  auto top = parse_grouped_table(top_table());
  ASSERT_TRUE(top) << top.error();
  ASSERT_EQ(top->groups.size(), 2u);
  // The table stores no offsets for its groups; they are running sums. The second group starts
  // after 3000 + 5000 bytes of the file, after 100 + 1000 + 2000 in the archive, and after the 72
  // bytes of the first list.
  EXPECT_EQ(top->groups[1].offset, 8000u);
  EXPECT_EQ(top->groups[1].packed_offset, 3100u);
  EXPECT_EQ(top->groups[1].list_offset, fine_list(kFirst).size());

  // The first group held (written from the installed file), the second from its fine list.
  std::vector<std::optional<std::vector<PieceId>>> held(2);
  held[0] = std::vector<PieceId>{{3000, digest_of(1)}, {5000, digest_of(2)}};
  // Both vectors are indexed by group. The list of group 0 stays empty because its pieces are
  // already given in held.
  std::vector<Bytes> lists(2);
  lists[1] = fine_list(kSecond);
  auto resolved = resolve_grouped_table(*top, held, lists);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->table.pieces.size(), 3u);
  // One flag for each piece, not for each group: the two held pieces count as written, the listed
  // one does not.
  EXPECT_EQ(resolved->written, (std::vector<std::uint8_t>{1, 1, 0}));
  const Piece& listed = resolved->table.pieces[2];
  EXPECT_EQ(listed.offset, 8000u);
  EXPECT_EQ(listed.packed_offset, 3100u);
  EXPECT_EQ(listed.packed_size, 1500u);
  EXPECT_EQ(listed.sha256, digest_of(3));
  // The held group's pieces end where the group ends in the archive.
  const Piece& held_last = resolved->table.pieces[1];
  EXPECT_EQ(held_last.packed_offset + held_last.packed_size, 3100u);
}

TEST(GroupedTable, RefusesAnythingBesideTheFormat) {
  // Every table cut short fails, whatever the byte.
  const Bytes whole = top_table();
  // Stops before the full size, since the whole table is the one length that must parse.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(parse_grouped_table({whole.data(), size})) << size << " bytes";
  }
  struct Row {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  Bytes other_rule = whole;
  // The error names byte 23, where the cut rule starts after the 23 bytes of the first line, and
  // not the digit changed here.
  other_rule[header().size() - 3] = '9';  // "groups 8 24 198"
  Bytes trailing = whole;
  trailing.push_back(0);
  Bytes long_number = header();
  long_number.push_back(0x80);  // the file's size as two bytes, the second zero
  long_number.push_back(0x00);
  const Row rows[] = {
      {"format 1", Bytes{'t', 'a', 'r'}, "byte 0: not a piece table"},
      {"other group rule", other_rule, "byte 23: another cut rule"},
      {"bytes after the groups", trailing,
       "byte " + std::to_string(whole.size()) + ": bytes after the last group"},
      {"groups past the file's size", top_table(11999), ""},
      {"groups short of the file", top_table(12001), ""},
      {"a number with a needless byte", long_number, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parsed = parse_grouped_table(row.bytes);
    ASSERT_FALSE(parsed);
    // An empty error asks only for a refusal here; the two file size rows have part of their
    // message checked after the loop.
    if (!row.error.empty()) {
      EXPECT_EQ(parsed.error(), row.error);
    }
  }
  EXPECT_NE(parse_grouped_table(top_table(11999)).error().find("the groups exceed the file"),
            std::string::npos);
  EXPECT_NE(parse_grouped_table(top_table(12001)).error().find("do not add up to the file"),
            std::string::npos);
}

TEST(GroupedTable, AFineListMustNameItsGroup) {
  auto top = parse_grouped_table(top_table());
  ASSERT_TRUE(top) << top.error();
  const PieceGroup& group = top->groups[0];
  // The unchanged list must pass first, so that each row below fails because of its own change.
  ASSERT_TRUE(parse_fine_list(fine_list(kFirst), group, 8));

  auto other_digest = kFirst;
  other_digest[1].sha256[5] ^= 1;
  auto swapped_sizes = kFirst;  // the same sizes in all, in another order
  // The sum stays 8000 and the list keeps its 72 bytes, so only the name, which depends on which
  // size goes with which digest, can tell the difference.
  std::swap(swapped_sizes[0].size, swapped_sizes[1].size);
  auto other_packing = kFirst;  // the packed bytes split otherwise: the group's sum still holds
  // Now 1001 + 2000 packed bytes stand against the group's 3000, while the name is unchanged.
  other_packing[0].packed += 1;
  Bytes short_list = fine_list(kFirst);
  short_list.pop_back();
  struct Row {
    const char* what;
    Bytes bytes;
    std::uint16_t method;
    std::string error;
  };
  // The last row keeps the right list but reads it as stored (method 0), where a piece of 3000
  // bytes cannot take 1000 in the archive.
  const Row rows[] = {
      {"another digest", fine_list(other_digest), 8, "it does not match its group"},
      {"sizes in another order", fine_list(swapped_sizes), 8, "it does not match its group"},
      {"packed sizes beyond the group's", fine_list(other_packing), 8,
       "it does not match its group"},
      {"cut short", short_list, 8, "it does not match its group"},
      {"stored, yet packed otherwise", fine_list(kFirst), 0, "a piece of an impossible size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parsed = parse_fine_list(row.bytes, group, row.method);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), row.error);
  }

  // Resolved, a list that does not match fails with its group's number.
  std::vector<std::optional<std::vector<PieceId>>> held(2);
  // No group is held, so both lists are needed. The first is right; the second describes kFirst's
  // pieces with a digest changed, where group 1 holds kSecond. Groups are numbered from 0 in the
  // error.
  std::vector<Bytes> lists = {fine_list(kFirst), fine_list(other_digest)};
  auto resolved = resolve_grouped_table(*top, held, lists);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "group 1: it does not match its group");
}

TEST(GroupedTable, GroupsEndByTheirLastDigestWithinTheirBounds) {
  platform::Sha256Digest multiple{};  // 0: a multiple of the divisor
  platform::Sha256Digest other{};
  other[0] = 1;
  // The minimum outranks the digest: one piece too few does not end a group even on a matching
  // digest.
  EXPECT_FALSE(ends_group(kGroupMinPieces - 1, multiple));
  EXPECT_TRUE(ends_group(kGroupMinPieces, multiple));
  EXPECT_FALSE(ends_group(kGroupMinPieces, other));
  // At the maximum the count alone ends the group, which is why the digest that does not match is
  // used here.
  EXPECT_TRUE(ends_group(kGroupMaxPieces, other));
}

}  // namespace
}  // namespace tarnovek::install
