#include "delivery/pieces/staged_pieces.h"

#include <algorithm>
#include <memory>

#include "delivery/pieces/piece_decode.h"
#include "delivery/pieces/piece_hashes.h"

namespace tarnovek::install {
namespace {

// Pieces of an earlier staged file are read back and checked this many bytes at a time.
constexpr std::size_t kCheckBlock = 8 * 1024 * 1024;

// Marks in `done` each piece of `table` that `file` (of `size` bytes) holds whole and intact.
Status check_earlier_pieces(const platform::InputFile& file, std::uint64_t size,
                            const PieceTable& table, std::vector<std::uint8_t>& done) {
  const std::vector<Piece>& pieces = table.pieces;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCheckBlock);
  std::vector<std::span<const std::uint8_t>> spans;
  std::vector<platform::Sha256Digest> digests;
  for (std::size_t first = 0; first < pieces.size() && pieces[first].offset < size;) {
    // The pieces from `first` that fit the block (at least one: a piece is at most 256 KiB).
    std::size_t end = first;
    while (end < pieces.size() && pieces[end].offset + pieces[end].size <= size &&
           pieces[end].offset + pieces[end].size - pieces[first].offset <= kCheckBlock) {
      ++end;
    }
    if (end == first) break;  // the file ends inside this piece
    const std::uint64_t bytes =
        pieces[end - 1].offset + pieces[end - 1].size - pieces[first].offset;
    auto got = file.read_at(pieces[first].offset, buffer.get(), static_cast<std::size_t>(bytes));
    if (!got) return fail(got.error());
    if (*got != bytes) break;  // the file shrank meanwhile: the rest is written anew
    spans.clear();
    for (std::size_t i = first; i < end; ++i) {
      spans.emplace_back(buffer.get() + (pieces[i].offset - pieces[first].offset), pieces[i].size);
    }
    digests.resize(spans.size());
    if (!hash_pieces(spans, digests)) return fail("SHA-256 failed");
    for (std::size_t i = first; i < end; ++i) {
      if (digests[i - first] == pieces[i].sha256) done[i] = 1;
    }
    first = end;
  }
  return {};
}

}  // namespace

Result<StagedPieces> StagedPieces::open(const std::string& path, const PieceTable& table,
                                        std::vector<std::uint8_t> written, bool earlier_install) {
  StagedPieces staged(table, path);
  if (written.size() == table.pieces.size()) {
    staged.done_ = std::move(written);
  } else {
    staged.done_.assign(table.pieces.size(), 0);
  }
  const auto fresh = static_cast<std::size_t>(
      std::count(staged.done_.begin(), staged.done_.end(), std::uint8_t{1}));
  if (auto earlier = earlier_install ? platform::InputFile::open(path)
                                     : fail("the staged file is this install's own");
      earlier) {
    auto size = earlier->size();
    if (!size) return fail(size.error());
    if (auto checked = check_earlier_pieces(*earlier, *size, table, staged.done_); !checked) {
      return fail(checked.error());
    }
    // What lies past the file's end is what a killed launcher was writing, or another file's.
    if (*size > table.file_size) {
      if (auto cut = platform::truncate_file(path, table.file_size); !cut) return fail(cut.error());
    }
  }
  staged.done_count_ = static_cast<std::size_t>(
      std::count(staged.done_.begin(), staged.done_.end(), std::uint8_t{1}));
  staged.kept_count_ = staged.done_count_ - fresh;
  auto file = platform::OutputFile::update(path);
  if (!file) return fail(file.error());
  staged.file_.emplace(std::move(*file));
  auto reader = platform::InputFile::open(path);
  if (!reader) return fail(reader.error());
  staged.reader_.emplace(std::move(*reader));
  return staged;
}

Status StagedPieces::write(std::size_t index, std::span<const std::uint8_t> bytes) {
  const Piece& piece = table_->pieces[index];
  if (auto written = file_->write_at(piece.offset, bytes.data(), bytes.size()); !written) {
    return written;
  }
  if (!done_[index]) {
    done_[index] = 1;
    ++done_count_;
  }
  // The tail follows the file only while pieces come in file order.
  if (bytes.size() >= kDeflateWindow) {
    tail_.assign(bytes.end() - kDeflateWindow, bytes.end());
  } else if (index == 0) {
    tail_.assign(bytes.begin(), bytes.end());
  } else if (tail_piece_ == index - 1) {
    const std::size_t keep = std::min(tail_.size(), kDeflateWindow - bytes.size());
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
    tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  } else {
    tail_piece_.reset();
    return {};
  }
  tail_piece_ = index;
  return {};
}

Result<std::span<const std::uint8_t>> StagedPieces::window_before(std::size_t index) {
  const Piece& piece = table_->pieces[index];
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(kDeflateWindow, piece.offset));
  if (wanted == 0) return std::span<const std::uint8_t>();
  if (index > 0 && tail_piece_ == index - 1 && tail_.size() >= wanted) {
    return std::span<const std::uint8_t>(tail_).last(wanted);
  }
  window_.resize(wanted);
  auto got = reader_->read_at(piece.offset - wanted, window_.data(), wanted);
  if (!got) return fail(got.error());
  if (*got != wanted) return fail("the staged file " + path_ + " ended early");
  return std::span<const std::uint8_t>(window_);
}

Result<bool> StagedPieces::finish() {
  auto size = reader_->size();
  // The swap flushes every staged file before its first rename; started now, the writing
  // overlaps with the next file's pieces.
  file_->start_writeback();
  if (auto closed = file_->close(); !closed) return fail(closed.error());
  if (!size) return fail(size.error());
  return done_count_ == done_.size() && *size == table_->file_size;
}

}  // namespace tarnovek::install
