/*
 * Cuts installed files into pieces and indexes them by SHA-256, then reads a found piece back on
 * demand. Files are added first; a lookup then yields a piece's source and offset, which the read
 * uses to fetch the bytes and hash them again. The index holds no file contents, so a changed file
 * shows only at that second hash.
 */
#include "delivery/pieces/local_pieces.h"

#include <cstring>
#include <memory>

#include "delivery/pieces/content_cuts.h"
#include "platform/file_io.h"

namespace tarnovek::install {
namespace {

// Room for a whole piece past the cut being looked for, so that reads stay large.
constexpr std::size_t kCutBufferSize = 4 * kPieceMaxSize;

}  // namespace

std::size_t LocalPieces::DigestHash::operator()(const platform::Sha256Digest& digest) const {
  // A digest's bits are already evenly spread, so its first bytes serve as the hash.
  std::size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

bool LocalPieces::add_file(const std::string& path, const std::function<bool()>& stop) {
  auto file = platform::InputFile::open(path);
  if (!file) return true;
  auto size = file->size();
  if (!size) return true;
  // sources_ and opened_ grow together, so one index serves both.
  const std::size_t source = sources_.size();
  sources_.push_back(path);
  opened_.emplace_back();
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCutBufferSize);
  std::size_t begin = 0;     // the next piece's first byte in the buffer
  std::size_t filled = 0;    // bytes in the buffer
  std::uint64_t offset = 0;  // the file offset of buffer[begin]
  platform::Sha256 sha;
  while (offset < *size) {
    if (stop && stop()) return false;
    const std::uint64_t left = *size - offset;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceMaxSize));
    // A cut is looked for only with a whole largest piece, or the file's whole rest, in the
    // buffer. With less, the buffer's end could move the cut and the piece would match nothing.
    if (filled - begin < wanted) {
      std::memmove(buffer.get(), buffer.get() + begin, filled - begin);
      filled -= begin;
      begin = 0;
      while (filled < kCutBufferSize && offset + filled < *size) {
        auto got = file->read_at(offset + filled, buffer.get() + filled, kCutBufferSize - filled);
        // A file that shrinks or fails while read keeps the pieces found so far.
        if (!got || *got == 0) return true;
        filled += *got;
      }
    }
    const std::size_t cut = next_cut({buffer.get() + begin, filled - begin}, left);
    sha.update(buffer.get() + begin, cut);
    auto digest = sha.finish();
    if (!digest) return true;
    // For repeated content the first place found is kept; later ones are ignored.
    pieces_.try_emplace(*digest, LocalPiece{source, offset, static_cast<std::uint32_t>(cut)});
    begin += cut;
    offset += cut;
  }
  return true;
}

// The pointer leads into the index and stays valid while further files are added.
const LocalPiece* LocalPieces::find(const platform::Sha256Digest& sha256,
                                    std::uint32_t size) const {
  auto found = pieces_.find(sha256);
  if (found == pieces_.end() || found->second.size != size) return nullptr;
  return &found->second;
}

bool LocalPieces::read(const LocalPiece& piece, const platform::Sha256Digest& sha256,
                       std::span<std::uint8_t> bytes) const {
  if (bytes.size() != piece.size) return false;
  std::optional<platform::InputFile>& file = opened_[piece.source];
  // Opening is put off until a piece is needed, and the handle is then kept for later reads.
  if (!file) {
    auto opened = platform::InputFile::open(sources_[piece.source]);
    if (!opened) return false;
    file.emplace(std::move(*opened));
  }
  // A read may return fewer bytes than asked, so it goes on until the piece is full; an early end
  // of the file fails.
  for (std::size_t done = 0; done < bytes.size();) {
    auto got = file->read_at(piece.offset + done, bytes.data() + done, bytes.size() - done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  platform::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  auto digest = sha.finish();
  return digest && *digest == sha256;
}

}  // namespace tarnovek::install
