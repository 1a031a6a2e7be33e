/*
 * Continues a staged file in strict file order. open() counts the leading pieces that still match
 * the table, cuts the file after them and opens it at that point; add() then appends one piece a
 * call, and finish() closes the file and compares the running size and hash with the table's. Kept
 * pieces pass through the same hash and window as added ones, so a continued file ends in the same
 * digest as one written in one go. The table is held by pointer and must outlive the writer.
 */
#include "delivery/pieces/piece_writer.h"

#include <algorithm>

#include "delivery/pieces/piece_decode.h"

namespace tarnovek::install {
namespace {

// How many whole pieces from the start of `file` match the table; `sha` and `remember` see
// their bytes.
template <typename Remember>
std::size_t matching_pieces(const platform::InputFile& file, std::uint64_t file_size,
                            const PieceTable& table, std::span<std::uint8_t> buffer,
                            platform::Sha256& whole, Remember remember) {
  std::size_t matched = 0;
  for (const Piece& piece : table.pieces) {
    // A piece that would end past the file is not read: with three pieces of 100 bytes and a file
    // of 250, at most two match and 200 bytes are kept.
    if (piece.offset + piece.size > file_size) break;
    std::span<std::uint8_t> bytes = buffer.first(piece.size);
    for (std::size_t done = 0; done < bytes.size();) {
      auto got = file.read_at(piece.offset + done, bytes.data() + done, bytes.size() - done);
      if (!got || *got == 0) return matched;
      done += *got;
    }
    platform::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    auto digest = sha.finish();
    if (!digest || *digest != piece.sha256) break;
    // Hashed only once the piece matched, so the whole file's hash covers exactly the bytes that
    // stay after the cut.
    whole.update(bytes.data(), bytes.size());
    remember(bytes);
    ++matched;
  }
  return matched;
}

}  // namespace

Result<PieceWriter> PieceWriter::open(const std::string& path, const PieceTable& table,
                                      std::span<std::uint8_t> buffer) {
  PieceWriter writer(table, path);
  if (auto earlier = platform::InputFile::open(path)) {
    auto size = earlier->size();
    if (size && *size > 0) {
      writer.next_piece_ = matching_pieces(*earlier, *size, table, buffer, writer.sha_,
                                           [&writer](auto bytes) { writer.remember(bytes); });
      if (writer.next_piece_ > 0) {
        const Piece& last = table.pieces[writer.next_piece_ - 1];
        writer.kept_bytes_ = last.offset + last.size;
      }
    }
  }
  // What follows the kept pieces is what a killed launcher was writing, or another file's.
  Status cut =
      writer.kept_bytes_ > 0 ? platform::truncate_file(path, writer.kept_bytes_) : Status{};
  if (!cut) return fail(cut.error());
  auto file = writer.kept_bytes_ > 0 ? platform::OutputFile::append(path)
                                     : platform::OutputFile::create(path);
  if (!file) return fail(file.error());
  writer.file_.emplace(std::move(*file));
  writer.written_ = writer.kept_bytes_;
  return writer;
}

void PieceWriter::remember(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kDeflateWindow) {
    window_.assign(bytes.end() - kDeflateWindow, bytes.end());
    return;
  }
  // A short piece pushes out only the oldest bytes: with a full window of 32768 and a piece of
  // 10000, the last 22768 stay and the window is full again.
  const std::size_t keep = std::min(window_.size(), kDeflateWindow - bytes.size());
  window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(keep));
  window_.insert(window_.end(), bytes.begin(), bytes.end());
}

Status PieceWriter::add(std::span<const std::uint8_t> bytes) {
  // A failed write returns before the hash, the window and the counts move on.
  if (auto written = file_->write(bytes.data(), bytes.size()); !written) return written;
  sha_.update(bytes.data(), bytes.size());
  remember(bytes);
  written_ += bytes.size();
  ++next_piece_;
  return {};
}

Result<bool> PieceWriter::finish() {
  // The swap flushes every staged file before its first rename; started now, the writing
  // overlaps with the next file's pieces.
  file_->start_writeback();
  if (auto closed = file_->close(); !closed) return fail(closed.error());
  auto digest = sha_.finish();
  if (!digest) return fail(digest.error());
  return written_ == table_->file_size && *digest == table_->file_sha256;
}

}  // namespace tarnovek::install
