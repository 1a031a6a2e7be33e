/*
 * Parses the text of a piece table into a PieceTable in one pass, stopping at the first line that
 * breaks a rule. The first four lines have fixed roles, and what follows is pieces. Piece lines
 * carry only sizes, so offsets come from two running sums, which must end exactly at the file's
 * and the entry's totals.
 */
#include "delivery/pieces/piece_table.h"

#include <cstdint>
#include <optional>
#include <string>

#include "delivery/pieces/content_cuts.h"
#include "delivery/release_check/release_manifest.h"

namespace tarnovek::install {
namespace {

// The fields of a line after its key, split at single blanks.
std::vector<std::string_view> fields_after(std::string_view line, std::string_view key) {
  std::vector<std::string_view> fields;
  // A wrong key gives no fields, which the callers' count checks reject. A doubled blank gives an
  // empty field, so it is not skipped as padding.
  if (!line.starts_with(key)) return fields;
  line.remove_prefix(key.size());
  for (std::size_t start = 0;;) {
    std::size_t blank = line.find(' ', start);
    fields.push_back(
        line.substr(start, blank == std::string_view::npos ? line.npos : blank - start));
    if (blank == std::string_view::npos) return fields;
    start = blank + 1;
  }
}

std::unexpected<std::string> line_error(std::size_t line, std::string_view what) {
  return fail("line " + std::to_string(line) + ": " + std::string(what));
}

std::string expected_cut_line() {
  return "cut " + std::string(kCutRuleName) + " " + std::to_string(kPieceMinSize) + " " +
         std::to_string(kPieceAverageSize) + " " + std::to_string(kPieceMaxSize);
}

}  // namespace

Result<PieceTable> parse_piece_table(std::string_view text) {
  PieceTable table;
  std::size_t line_number = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t packed_offset = 0;
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    // The last line needs its line end too, so a text cut off inside a line is refused.
    if (end == std::string_view::npos) return line_error(line_number, "no line end");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line_number == 1) {
      if (line != kPieceTableHeader) return line_error(1, "not a piece table");
    } else if (line_number == 2) {
      // Pieces cut by another rule would never be found in the installed file.
      if (line != expected_cut_line()) return line_error(2, "another cut rule");
    } else if (line_number == 3) {
      auto fields = fields_after(line, "file ");
      // The count is tested before indexing, since a line with another key has no fields at all.
      auto size = fields.size() == 2 ? parse_record_size(fields[0]) : std::nullopt;
      auto sha = fields.size() == 2 ? parse_record_digest(fields[1]) : std::nullopt;
      if (!size || !sha) return line_error(3, "expected the file's size and SHA-256");
      table.file_size = *size;
      table.file_sha256 = *sha;
    } else if (line_number == 4) {
      auto fields = fields_after(line, "entry ");
      if (fields.size() != 3) return line_error(4, "expected the entry");
      auto method = parse_record_size(fields[0]);
      auto offset = parse_record_size(fields[1]);
      auto packed = parse_record_size(fields[2]);
      // The last test keeps the entry's end, data offset plus packed size, from wrapping past 64
      // bits.
      if (!method || (*method != 0 && *method != 8) || !offset || !packed ||
          *offset > UINT64_MAX - *packed) {
        return line_error(4, "malformed entry");
      }
      table.method = static_cast<std::uint16_t>(*method);
      table.data_offset = *offset;
      table.packed_size = *packed;
      packed_offset = *offset;
    } else {
      auto fields = fields_after(line, "piece ");
      if (fields.size() != 3) return line_error(line_number, "expected a piece");
      auto size = parse_record_size(fields[0]);
      auto packed = parse_record_size(fields[1]);
      auto sha = parse_record_digest(fields[2]);
      if (!size || !packed || !sha) return line_error(line_number, "malformed piece");
      // These bounds also make the casts to 32 bits below lossless. A stored piece is its own
      // bytes, so both its sizes must agree.
      if (*size == 0 || *size > kPieceMaxSize || *packed == 0 || *packed > kMostPackedPieceSize ||
          (table.method == 0 && *packed != *size)) {
        return line_error(line_number, "a piece of an impossible size");
      }
      // Pieces lie back to back: with data offset 1000 and packed sizes 300 and 200, they start at
      // 1000 and 1300 in the archive.
      table.pieces.push_back(Piece{file_offset, static_cast<std::uint32_t>(*size), packed_offset,
                                   static_cast<std::uint32_t>(*packed), *sha});
      file_offset += *size;
      packed_offset += *packed;
      if (file_offset > table.file_size || packed_offset - table.data_offset > table.packed_size) {
        return line_error(line_number, "the pieces exceed the file");
      }
    }
  }
  if (line_number < 4) return line_error(line_number + 1, "the table ends early");
  // Excess was refused in the loop, so this finds a shortfall: pieces of 60000 and 30000 bytes do
  // not fill a file of 100000. A stored empty file passes with no pieces, as both sums stay at
  // zero.
  if (file_offset != table.file_size || packed_offset - table.data_offset != table.packed_size) {
    return line_error(line_number, "the pieces do not add up to the file");
  }
  return table;
}

}  // namespace tarnovek::install
