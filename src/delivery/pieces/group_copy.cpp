/*
 * Finds content in the installed files that the staged files need and copies it over.
 * copy_local_groups() cuts each source with kCutRule2, names the groups it finds and writes the
 * wanted ones to their places; pieces of groups it did not write are noted by digest in
 * GroupCopy::others. copy_listed_pieces() then fills single pieces still missing from those notes.
 * The notes hold indexes into `sources`, so both calls need the same list in the same order.
 */
#include "delivery/pieces/group_copy.h"

#include <cstring>
#include <memory>
#include <span>

#include "delivery/pieces/content_cuts.h"
#include "delivery/pieces/piece_hashes.h"
#include "delivery/pieces/staged_pieces.h"
#include "platform/file_io.h"

namespace tarnovek::install {
namespace {

// The installed file is read this much at a time, beside the open group's bytes.
constexpr std::size_t kReadBlock = 8 * 1024 * 1024;
constexpr std::size_t kMostGroupBytes = kGroupMaxPieces * kCutRule2.max_size;
// Room for the open group carried over, one read block and the uncut bytes of one piece, so that a
// round still has space for new bytes.
constexpr std::size_t kBufferSize = kReadBlock + kMostGroupBytes + kCutRule2.max_size;

struct Place {
  std::size_t target;
  std::size_t group;
};

// Keeps the wanted groups, the open outputs and the result across sources. The order is read() for
// each source, then close(), then result(). It holds references to the targets and to `stop`,
// which have to outlive it.
class GroupCopier {
 public:
  GroupCopier(const std::vector<GroupTarget>& targets, const std::function<bool()>& stop)
      : targets_(targets), stop_(stop), outputs_(targets.size()) {
    copy_.held.resize(targets.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const std::vector<PieceGroup>& groups = targets[t].table->groups;
      copy_.held[t].resize(groups.size());
      // One name can lead to several places, as the same group may occur in two targets or twice
      // in one.
      for (std::size_t g = 0; g < groups.size(); ++g) wanted_[groups[g].name].push_back({t, g});
    }
  }

  // Reads `path`; false when `stop` answered true.
  Result<bool> read(std::size_t source, const std::string& path) {
    auto file = platform::InputFile::open(path);
    // A source that does not open counts as holding nothing, and true lets the caller go on to the
    // next.
    if (!file) return true;
    auto size = file->size();
    if (!size) return true;
    std::uint64_t end = *size;
    std::uint64_t at = 0;         // the file offset of buffer_[0]
    std::size_t group_start = 0;  // the open group's first byte in the buffer
    std::size_t next = 0;         // the next piece's first byte in the buffer
    std::size_t filled = 0;
    pending_.clear();
    while (at + next < end) {
      if (stop_ && stop_()) return false;
      // Moves the open group to the front and shifts the offsets by the same amount, so that `at`
      // plus an offset still names the same byte of the file. Spans from the round before no
      // longer match the buffer and are built anew below; pending_ holds sizes and digests, so it
      // stays valid.
      std::memmove(buffer_.get(), buffer_.get() + group_start, filled - group_start);
      at += group_start;
      filled -= group_start;
      next -= group_start;
      group_start = 0;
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
      for (std::size_t cut_at = next; at + cut_at < end;) {
        const std::uint64_t left = end - (at + cut_at);
        // next_cut needs this many bytes, and a cut decided on fewer could fall elsewhere. With 20
        // KiB buffered and 100 KiB left, the piece waits until the next round has read at least 32
        // KiB.
        if (filled - cut_at < std::min<std::uint64_t>(left, kCutRule2.max_size)) break;
        const std::size_t cut =
            next_cut({buffer_.get() + cut_at, filled - cut_at}, left, kCutRule2);
        spans_.emplace_back(buffer_.get() + cut_at, cut);
        cut_at += cut;
      }
      digests_.resize(spans_.size());
      // Without digests the rest of this source is passed over; groups already written stay.
      if (!hash_pieces(spans_, digests_)) return true;
      for (std::size_t k = 0; k < spans_.size(); ++k) {
        const auto size_k = static_cast<std::uint32_t>(spans_[k].size());
        pending_.push_back(PieceId{size_k, digests_[k]});
        next = static_cast<std::size_t>(spans_[k].data() - buffer_.get()) + size_k;
        // The end of the file closes the last group even where its last digest would not.
        if (ends_group(pending_.size(), digests_[k]) || at + next == end) {
          if (auto closed = close_group(source, at + group_start,
                                        {buffer_.get() + group_start, next - group_start});
              !closed) {
            return fail(closed.error());
          }
          group_start = next;
        }
      }
    }
    return true;
  }

  Status close() {
    for (auto& output : outputs_) {
      if (output) {
        if (auto closed = output->close(); !closed) return closed;
      }
    }
    return {};
  }

  GroupCopy& result() { return copy_; }

 private:
  // The group of pending_ ends; `bytes` are its bytes, from `offset` in source `source`.
  Status close_group(std::size_t source, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
    auto name = group_name(pending_);
    bool written = false;
    if (name) {
      if (auto found = wanted_.find(*name); found != wanted_.end()) {
        for (const Place& place : found->second) {
          const PieceGroup& group = targets_[place.target].table->groups[place.group];
          auto& held = copy_.held[place.target][place.group];
          // The first copy fills a place and later ones skip it. Size and piece count have to
          // agree as well as the name.
          if (held || group.size != bytes.size() || group.pieces != pending_.size()) continue;
          if (auto put = write(place.target, group.offset, bytes); !put) return put;
          held.emplace(pending_);
          written = true;
        }
      }
    }
    // Also reached when earlier copies had already filled the group's places. Pieces lie end to
    // end: a group at offset 100000 with pieces of 8000 and 5000 bytes is noted at 100000 and
    // 108000.
    if (!written) {
      std::uint64_t at = offset;
      for (const PieceId& piece : pending_) {
        copy_.others[piece.sha256].push_back({source, at, piece.size});
        at += piece.size;
      }
    }
    pending_.clear();
    return {};
  }

  Status write(std::size_t target, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    auto& output = outputs_[target];
    // Opened at the target's first matching group and kept for later ones, so a target without a
    // match is not opened here.
    if (!output) {
      auto opened = platform::OutputFile::update(targets_[target].staged_path);
      if (!opened) return fail(opened.error());
      output.emplace(std::move(*opened));
    }
    return output->write_at(offset, bytes.data(), bytes.size());
  }

  const std::vector<GroupTarget>& targets_;
  const std::function<bool()>& stop_;
  std::unordered_map<platform::Sha256Digest, std::vector<Place>, DigestKey> wanted_;
  std::vector<std::optional<platform::OutputFile>> outputs_;
  GroupCopy copy_;
  std::vector<PieceId> pending_;
  std::unique_ptr<std::uint8_t[]> buffer_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  std::vector<std::span<const std::uint8_t>> spans_;
  std::vector<platform::Sha256Digest> digests_;
};

}  // namespace

std::size_t DigestKey::operator()(const platform::Sha256Digest& digest) const {
  std::size_t value = 0;
  // SHA-256 output is evenly spread, so its first bytes serve as the hash; the map still compares
  // whole digests for equality.
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

Result<GroupCopy> copy_local_groups(const std::vector<std::string>& sources,
                                    const std::vector<GroupTarget>& targets,
                                    const std::function<bool()>& stop) {
  GroupCopier copier(targets, stop);
  for (std::size_t s = 0; s < sources.size(); ++s) {
    auto went_on = copier.read(s, sources[s]);
    // An error here comes from writing a target; trouble with reading a source does not end the
    // copying.
    if (!went_on) return fail(went_on.error());
    if (!*went_on) {
      // What was copied before the stop is still closed and returned.
      copier.result().stopped = true;
      break;
    }
  }
  if (auto closed = copier.close(); !closed) return fail(closed.error());
  return std::move(copier.result());
}

Result<std::size_t> copy_listed_pieces(const std::vector<std::string>& sources,
                                       const GroupCopy& copy, StagedPieces& staged) {
  std::vector<std::optional<platform::InputFile>> files(sources.size());
  std::vector<std::uint8_t> bytes;
  std::size_t written = 0;
  const std::vector<Piece>& pieces = staged.table().pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (staged.done(i)) continue;
    auto found = copy.others.find(pieces[i].sha256);
    if (found == copy.others.end()) continue;
    for (const InstalledPiece& local : found->second) {
      if (local.size != pieces[i].size) continue;
      auto& file = files[local.source];
      if (!file) {
        auto opened = platform::InputFile::open(sources[local.source]);
        if (!opened) continue;
        file.emplace(std::move(*opened));
      }
      bytes.resize(local.size);
      auto got = file->read_at(local.offset, bytes.data(), bytes.size());
      // The file may have changed since its pieces were noted, so the bytes are hashed again
      // before they are written. A short read or a mismatch moves on to the next place with the
      // same digest.
      if (!got || *got != bytes.size() || !same_sha256(bytes, pieces[i].sha256)) continue;
      if (auto put = staged.write(i, bytes); !put) return fail(put.error());
      ++written;
      break;
    }
  }
  return written;
}

}  // namespace tarnovek::install
