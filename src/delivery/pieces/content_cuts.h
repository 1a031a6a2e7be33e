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

inline constexpr std::string_view kCutRuleName = "fastcdc-1";
inline constexpr std::size_t kPieceMinSize = 16 * 1024;
inline constexpr std::size_t kPieceAverageSize = 64 * 1024;
inline constexpr std::size_t kPieceMaxSize = 256 * 1024;

// The length of the piece that starts at `bytes[0]`. `bytes` holds the file's next bytes, at
// least min(kPieceMaxSize, what is left of the file); `left` is what is left of the file
// (`left` >= bytes.size() is not required: only min(left, kPieceMaxSize) bytes are read).
std::size_t next_cut(std::span<const std::uint8_t> bytes, std::uint64_t left);

}  // namespace tarnovek::install
