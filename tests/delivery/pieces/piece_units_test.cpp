// The parts of an update by pieces that need no server: the piece table's strict reader, a
// piece decoded on its own from a Deflate stream flushed at every cut, and the cut rule's
// limits. The golden cuts shared with the release packer are checked in pieces_update_test.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "delivery/pieces/content_cuts.h"
#include "delivery/pieces/piece_decode.h"
#include "delivery/pieces/piece_table.h"
#include "platform/sha256.h"

namespace tarnovek::install {
namespace {

const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string table(const std::string& entry, const std::string& pieces,
                  const std::string& file = "file 30 " + kDigestA) {
  return "tarnovek piece table 1\ncut fastcdc-1 16384 65536 262144\n" + file + "\n" + entry + "\n" +
         pieces;
}

TEST(PieceTable, ReadsPiecesWithTheirPlaceInFileAndArchive) {
  auto parsed = parse_piece_table(
      table("entry 8 100 25", "piece 10 5 " + kDigestA + "\npiece 20 20 " + kDigestB + "\n"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->method, 8);
  EXPECT_EQ(parsed->file_size, 30u);
  ASSERT_EQ(parsed->pieces.size(), 2u);
  EXPECT_EQ(parsed->pieces[1].offset, 10u);
  EXPECT_EQ(parsed->pieces[1].packed_offset, 105u);
  EXPECT_EQ(platform::to_hex(parsed->pieces[1].sha256), kDigestB);
}

TEST(PieceTable, RefusesAnythingBesideTheFormat) {
  struct Row {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::string piece = "piece 30 30 " + kDigestA + "\n";
  const Row rows[] = {
      {"other header", "tarnovek piece table 2\n", "line 1: not a piece table"},
      {"other cut rule", "tarnovek piece table 1\ncut fastcdc-1 16384 65536 1048576\n",
       "line 2: another cut rule"},
      {"ends early", "tarnovek piece table 1\ncut fastcdc-1 16384 65536 262144\n",
       "line 3: the table ends early"},
      {"other method", table("entry 12 100 30", piece), "line 4: malformed entry"},
      {"stored piece packed", table("entry 0 100 31", "piece 30 31 " + kDigestA + "\n"),
       "line 5: a piece of an impossible size"},
      {"piece beyond the cut rule",
       table("entry 8 0 5", "piece 262145 5 " + kDigestA + "\n", "file 262145 " + kDigestA),
       "line 5: a piece of an impossible size"},
      {"empty piece", table("entry 8 0 5", "piece 0 5 " + kDigestA + "\n"),
       "line 5: a piece of an impossible size"},
      {"pieces short of the file", table("entry 0 100 20", "piece 20 20 " + kDigestA + "\n"),
       "line 5: the pieces do not add up to the file"},
      {"pieces beyond the file", table("entry 0 100 30", piece + piece),
       "line 6: the pieces exceed the file"},
      {"offset past 64 bits", table("entry 0 18446744073709551600 30", piece),
       "line 4: malformed entry"},
      {"upper-case digest", table("entry 0 100 30", "piece 30 30 " + std::string(64, 'A') + "\n"),
       "line 5: malformed piece"},
      {"leading zero", table("entry 0 0100 30", piece), "line 4: malformed entry"},
      {"no final line end", table("entry 0 100 30", piece.substr(0, piece.size() - 1)),
       "line 5: no line end"},
  };
  for (const Row& row : rows) {
    auto parsed = parse_piece_table(row.text);
    ASSERT_FALSE(parsed) << row.what;
    EXPECT_EQ(parsed.error(), row.error) << row.what;
  }
}

// Raw Deflate of `pieces`, flushed at the end of each as the release packer writes an entry;
// answers each piece's compressed bytes.
std::vector<std::string> deflate_flushed(const std::vector<std::string>& pieces) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::string> packed;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string out(pieces[i].size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    z.avail_in = static_cast<uInt>(pieces[i].size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, i + 1 == pieces.size() ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
    out.resize(out.size() - z.avail_out);
    packed.push_back(out);
  }
  deflateEnd(&z);
  return packed;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PieceDecode, APieceDecodesAloneGivenTheFileBeforeIt) {
  // The second piece repeats the first: its Deflate bytes refer back into the first piece.
  std::string first;
  for (int i = 0; i < 2000; ++i) first += "row " + std::to_string(i * 7919 % 1000) + ";";
  const std::string second = first.substr(100, 9000) + "the end";
  const auto packed = deflate_flushed({first, second, second});
  ASSERT_LT(packed[1].size(), second.size() / 4);  // it did refer back

  PieceDecoder decoder;
  for (std::size_t i : {1u, 2u}) {
    const std::string before = i == 1 ? first : first + second;
    std::vector<std::uint8_t> out(second.size());
    ASSERT_TRUE(decoder.decode(8, bytes_of(packed[i]), bytes_of(before), out)) << i;
    EXPECT_EQ(std::string(out.begin(), out.end()), second) << i;
  }

  // Without the bytes before it, or asked for another size, the piece is refused.
  std::vector<std::uint8_t> out(second.size());
  EXPECT_FALSE(decoder.decode(8, bytes_of(packed[1]), {}, out));
  std::vector<std::uint8_t> shorter(second.size() - 1);
  EXPECT_FALSE(decoder.decode(8, bytes_of(packed[1]), bytes_of(first), shorter));
  std::vector<std::uint8_t> longer(second.size() + 1);
  EXPECT_FALSE(decoder.decode(8, bytes_of(packed[1]), bytes_of(first), longer));
  // A stored piece is its bytes.
  ASSERT_TRUE(decoder.decode(0, bytes_of(second), {}, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), second);
}

TEST(ContentCuts, ShortRestsAreOnePieceAndUniformBytesCutAtTheMaximum) {
  const std::vector<std::uint8_t> zeros(4 * kPieceMaxSize, 0);
  EXPECT_EQ(next_cut(zeros, 100), 100u);
  EXPECT_EQ(next_cut(zeros, kPieceMinSize), kPieceMinSize);
  EXPECT_EQ(next_cut(zeros, zeros.size()), kPieceMaxSize);
  EXPECT_EQ(next_cut(zeros, kPieceMaxSize + 1), kPieceMaxSize);
}

}  // namespace
}  // namespace tarnovek::install
