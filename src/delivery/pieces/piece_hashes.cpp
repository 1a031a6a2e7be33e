/*
 * Computes SHA-256 digests of pieces, either many in one call or one compared with a wanted value.
 * A large batch is divided between the calling thread and a helper, each writing its own part of
 * the digests, so they share no lock.
 */
#include "delivery/pieces/piece_hashes.h"

#include "platform/worker_thread.h"

namespace tarnovek::install {
namespace {

// Below this many bytes a second thread costs more than it saves.
constexpr std::uint64_t kTwoThreadsFrom = 512 * 1024;

bool hash_range(std::span<const std::span<const std::uint8_t>> pieces,
                std::span<platform::Sha256Digest> digests) {
  platform::Sha256 sha;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    sha.update(pieces[i].data(), pieces[i].size());
    // The same object hashes each piece in turn, so finish() must leave it ready for a new
    // message.
    auto digest = sha.finish();
    if (!digest) return false;
    digests[i] = *digest;
  }
  return true;
}

}  // namespace

bool hash_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                 std::span<platform::Sha256Digest> digests) {
  std::uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  if (total < kTwoThreadsFrom || pieces.size() < 2) return hash_range(pieces, digests);
  // The first half by bytes stays here; the rest goes to the helper.
  std::size_t split = 0;
  // At least one piece lands on each side: sizes 100, 300 and 200 KiB give split 2, leaving the
  // last for the helper.
  for (std::uint64_t bytes = 0; split + 1 < pieces.size() && bytes * 2 < total; ++split) {
    bytes += pieces[split].size();
  }
  bool helper_hashed = false;
  platform::WorkerThread helper;
  const bool started = static_cast<bool>(helper.start(
      [&] { helper_hashed = hash_range(pieces.subspan(split), digests.subspan(split)); }));
  const bool here = hash_range(pieces.first(split), digests.first(split));
  if (!started) return here && hash_range(pieces.subspan(split), digests.subspan(split));
  // Join comes before helper_hashed is read, and also when this half failed, because the lambda
  // refers to locals.
  const bool joined = static_cast<bool>(helper.join());
  return here && joined && helper_hashed;
}

bool same_sha256(std::span<const std::uint8_t> bytes, const platform::Sha256Digest& wanted) {
  platform::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  auto digest = sha.finish();
  return digest && *digest == wanted;
}

}  // namespace tarnovek::install
