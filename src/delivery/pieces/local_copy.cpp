#include "delivery/pieces/local_copy.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "delivery/pieces/content_cuts.h"
#include "delivery/pieces/piece_hashes.h"
#include "platform/file_io.h"
#include "platform/sha256.h"

namespace tarnovek::install {
namespace {

// The installed file is read this much at a time; its pieces are hashed a block at a time.
constexpr std::size_t kReadBlock = 8 * 1024 * 1024;

struct Wanted {
  std::uint32_t size;
  std::size_t file;  // index into the staged files
  std::size_t piece;
};

struct DigestHash {
  std::size_t operator()(const platform::Sha256Digest& digest) const {
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

using WantedPieces = std::unordered_map<platform::Sha256Digest, std::vector<Wanted>, DigestHash>;

class Copier {
 public:
  Copier(std::vector<StagedPieces*> staged, const std::function<bool()>& stop)
      : staged_(std::move(staged)), stop_(stop) {
    for (std::size_t f = 0; f < staged_.size(); ++f) {
      const std::vector<Piece>& pieces = staged_[f]->table().pieces;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!staged_[f]->done(i)) wanted_[pieces[i].sha256].push_back({pieces[i].size, f, i});
      }
    }
  }

  // Copies what `path` holds; false when `stop` answered true.
  Result<bool> copy_from(const std::string& path) {
    if (wanted_.empty()) return true;
    auto file = platform::InputFile::open(path);
    if (!file) return true;
    auto size = file->size();
    if (!size) return true;
    std::uint64_t end = *size;
    std::uint64_t at = 0;    // the file offset of buffer_[0]
    std::size_t begin = 0;   // the next piece's first byte in the buffer
    std::size_t filled = 0;  // bytes in the buffer
    while (at + begin < end) {
      if (stop_ && stop_()) return false;
      std::memmove(buffer_.get(), buffer_.get() + begin, filled - begin);
      at += begin;
      filled -= begin;
      begin = 0;
      while (filled < kBufferSize && at + filled < end) {
        auto got = file->read_at(at + filled, buffer_.get() + filled, kBufferSize - filled);
        // A file that shrinks or fails while read ends where its bytes end: every piece cut
        // from them is hashed all the same, so nothing unchecked is copied.
        if (!got || *got == 0) {
          end = at + filled;
          break;
        }
        filled += *got;
      }
      spans_.clear();
      std::size_t next = begin;
      while (at + next < end) {
        const std::uint64_t left = end - (at + next);
        if (filled - next < std::min<std::uint64_t>(left, kPieceMaxSize)) break;
        const std::size_t cut = next_cut({buffer_.get() + next, filled - next}, left);
        spans_.emplace_back(buffer_.get() + next, cut);
        next += cut;
      }
      digests_.resize(spans_.size());
      if (!hash_pieces(spans_, digests_)) return true;
      for (std::size_t k = 0; k < spans_.size(); ++k) {
        if (auto written = place(digests_[k], spans_[k]); !written) return fail(written.error());
      }
      begin = next;
    }
    return true;
  }

  std::size_t copied() const { return copied_; }

 private:
  // One block and the rest of the piece that the block's end cut.
  static constexpr std::size_t kBufferSize = kReadBlock + kPieceMaxSize;

  // Writes `bytes` (of this SHA-256) everywhere a staged file still wants them.
  Status place(const platform::Sha256Digest& digest, std::span<const std::uint8_t> bytes) {
    auto found = wanted_.find(digest);
    if (found == wanted_.end()) return {};
    std::vector<Wanted>& places = found->second;
    std::erase_if(places, [&](const Wanted& place) {
      if (place.size != bytes.size() || failure_) return false;
      if (auto written = staged_[place.file]->write(place.piece, bytes); !written) {
        failure_ = written.error();
        return false;
      }
      ++copied_;
      return true;
    });
    if (failure_) return fail(*failure_);
    if (places.empty()) wanted_.erase(found);
    return {};
  }

  std::vector<StagedPieces*> staged_;
  const std::function<bool()>& stop_;
  WantedPieces wanted_;
  std::unique_ptr<std::uint8_t[]> buffer_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  std::vector<std::span<const std::uint8_t>> spans_;
  std::vector<platform::Sha256Digest> digests_;
  std::optional<std::string> failure_;
  std::size_t copied_ = 0;
};

}  // namespace

Result<LocalCopy> copy_local_pieces(const std::vector<std::string>& sources,
                                    std::vector<StagedPieces*> staged,
                                    const std::function<bool()>& stop) {
  Copier copier(std::move(staged), stop);
  LocalCopy copy;
  for (const std::string& source : sources) {
    auto went_on = copier.copy_from(source);
    if (!went_on) return fail(went_on.error());
    if (!*went_on) {
      copy.stopped = true;
      break;
    }
  }
  copy.copied = copier.copied();
  return copy;
}

}  // namespace tarnovek::install
