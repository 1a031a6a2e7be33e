// Content-defined cuts: where a file is cut into pieces of about 64 KiB, decided by the bytes
// themselves (a gear hash over the last 64 bytes, with normalised cutting), so that an edit or
// an insertion moves only the cuts near it and every other piece is found again unchanged. The
// release packer cuts with the same rule ("fastcdc-1"); both are held to the same golden
// vectors (tests/fixtures/pieces/golden_cuts.txt). Changing anything here is a new rule with a
// new name: piece tables name the rule they were cut with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnovek::install {

// A cut rule: its sizes, and the top bits of the hash that must be clear for a cut before and
// after the average size (more bits before it: pieces cluster around the average).
struct CutRule {
  std::string_view name;
  std::size_t min_size;
  std::size_t average_size;
  std::size_t max_size;
  unsigned strict_bits;
  unsigned loose_bits;
};

// Pieces of about 64 KiB: the tables of format 1.
inline constexpr CutRule kCutRule1{"fastcdc-1", 16 * 1024, 64 * 1024, 256 * 1024, 18, 14};
// Pieces of about 8 KiB: the two-level tables of format 2, whose cost grows with the change
// rather than with the file, so that finer pieces pay for themselves.
inline constexpr CutRule kCutRule2{"fastcdc-2", 2 * 1024, 8 * 1024, 32 * 1024, 15, 11};

inline constexpr std::string_view kCutRuleName = kCutRule1.name;
inline constexpr std::size_t kPieceMinSize = kCutRule1.min_size;
inline constexpr std::size_t kPieceAverageSize = kCutRule1.average_size;
// The largest piece of any rule.
inline constexpr std::size_t kPieceMaxSize = kCutRule1.max_size;

// The length of the piece that starts at `bytes[0]`. `bytes` holds the file's next bytes, at
// least min(rule.max_size, what is left of the file); `left` is what is left of the file
// (`left` >= bytes.size() is not required: only min(left, rule.max_size) bytes are read).
std::size_t next_cut(std::span<const std::uint8_t> bytes, std::uint64_t left,
                     const CutRule& rule = kCutRule1);

}  // namespace tarnovek::install
