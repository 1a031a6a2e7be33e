// A file of the new client written piece by piece into the staging folder, in file order.
// Only pieces that matched their SHA-256 are written, so the staged file is always a run of
// whole, checked pieces (but for the tail of a piece that a killed launcher was writing): an
// update paused or killed in the middle of a large file continues after its last whole piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "delivery/pieces/piece_table.h"
#include "platform/file_io.h"
#include "platform/result.h"
#include "platform/sha256.h"

namespace tarnovek::install {

class PieceWriter {
 public:
  // Opens the staged file at `path` for the file of `table`. What an earlier install of the same
  // archive wrote there is read back piece by piece: the pieces that still match are kept, the
  // rest is cut off. `buffer` holds a piece (kPieceMaxSize bytes). Failure: the system's error
  // text.
  static Result<PieceWriter> open(const std::string& path, const PieceTable& table,
                                  std::span<std::uint8_t> buffer);

  PieceWriter(PieceWriter&&) noexcept = default;
  PieceWriter& operator=(PieceWriter&&) noexcept = default;

  // The first piece not yet in the file.
  std::size_t next_piece() const { return next_piece_; }
  // Bytes of the staged file kept from an earlier install.
  std::uint64_t kept_bytes() const { return kept_bytes_; }

  // The file's bytes just before the next piece (up to 32 KiB), which primes its decoding.
  std::span<const std::uint8_t> window() const { return window_; }

  // Appends the next piece's bytes, already checked. Failure: the system's error text.
  Status add(std::span<const std::uint8_t> bytes);

  // After the last piece: closes the file, starting its writing to the disk. True when the
  // whole file has the table's size and SHA-256.
  Result<bool> finish();

 private:
  PieceWriter(const PieceTable& table, std::string path) : table_(&table), path_(std::move(path)) {}
  void remember(std::span<const std::uint8_t> bytes);

  const PieceTable* table_;
  std::string path_;
  std::optional<platform::OutputFile> file_;
  platform::Sha256 sha_;
  std::size_t next_piece_ = 0;
  std::uint64_t kept_bytes_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::uint8_t> window_;
};

}  // namespace tarnovek::install
