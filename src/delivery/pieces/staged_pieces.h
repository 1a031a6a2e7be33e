// A file of the new client built piece by piece in the staging folder. Each piece is written at
// its own place in the file, in any order (the pieces found in the installed file as it is read,
// the fetched ones after), and only once it matched its SHA-256 from the signed piece table: the
// staged file is always whole checked pieces and holes (but for the piece a killed launcher was
// writing). An install that continues an earlier one of the same archive checks each piece the
// staged file holds and keeps those that still match; it needs no record of which were done.
//
// The whole file is not hashed again at the end: the table is trusted through the manifest's
// signature and its `file` line is the manifest's row, so a file made of exactly the table's
// pieces, each checked, in order, adding up to the file's size, is the file the row names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "delivery/pieces/piece_table.h"
#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::install {

class StagedPieces {
 public:
  // Opens the staged file at `path` for the file of `table`, keeping each piece an earlier
  // install of the same archive wrote there that still matches (what lies past the file's size
  // is cut off). `written`: one byte per piece, 1 for each that this install already wrote
  // there, checked (empty: none); `earlier`: false when the file did not exist before this
  // install, so that nothing in it needs checking. Failure: the system's error text.
  static Result<StagedPieces> open(const std::string& path, const PieceTable& table,
                                   std::vector<std::uint8_t> written = {}, bool earlier = true);

  StagedPieces(StagedPieces&&) noexcept = default;
  StagedPieces& operator=(StagedPieces&&) noexcept = default;

  const PieceTable& table() const { return *table_; }
  bool done(std::size_t piece) const { return done_[piece] != 0; }
  // Pieces in the file, and of them those kept from an earlier install.
  std::size_t done_count() const { return done_count_; }
  std::size_t kept_count() const { return kept_count_; }

  // Writes piece `index`, its bytes already checked. Failure: the system's error text.
  Status write(std::size_t index, std::span<const std::uint8_t> bytes);

  // The file's bytes just before piece `index` (up to 32 KiB), which prime its decoding; every
  // piece before it is in the file. Failure: the system's error text.
  Result<std::span<const std::uint8_t>> window_before(std::size_t index);

  // After every piece is in: closes the file, starting its writing to the disk. True when every
  // piece of the table is in it and it has the table's size.
  Result<bool> finish();

 private:
  StagedPieces(const PieceTable& table, std::string path)
      : table_(&table), path_(std::move(path)) {}

  const PieceTable* table_;
  std::string path_;
  std::optional<platform::OutputFile> file_;
  std::optional<platform::InputFile> reader_;  // for the windows of fetched pieces
  // One byte per piece rather than std::vector<bool>: the bit proxy trips GCC's
  // null-dereference analysis in the Windows build, and a byte costs nothing here.
  std::vector<std::uint8_t> done_;
  std::size_t done_count_ = 0;
  std::size_t kept_count_ = 0;
  // The last 32 KiB written (or fewer, from the file's start), ending where piece
  // tail_piece_ ends: the window of the next piece without reading it back.
  std::vector<std::uint8_t> tail_;
  std::optional<std::size_t> tail_piece_;
  std::vector<std::uint8_t> window_;  // a window read back from the file
};

}  // namespace tarnovek::install
