// SHA-256 through CNG (BCrypt): the system's own implementation, which uses the SHA
// instructions on processors that have them, so the Windows build carries no hash code.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "platform/sha256.h"

namespace tarnovek::platform {
namespace {

// The algorithm provider is opened once and kept for the life of the process, as CNG advises
// (opening it is the expensive step).
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;

  State() { restart(); }
  ~State() { close(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  void restart() {
    close();
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    ready =
        provider != nullptr && BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB - 1 per call.
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (state_->ready && size > 0) {
    ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(state_->hash, bytes, piece, 0) < 0) state_->ready = false;
    bytes += piece;
    size -= piece;
  }
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  bool done = state_->ready && BCryptFinishHash(state_->hash, digest.data(),
                                                static_cast<ULONG>(digest.size()), 0) >= 0;
  state_->restart();
  if (!done) return fail("SHA-256 failed");
  return digest;
}

}  // namespace tarnovek::platform
