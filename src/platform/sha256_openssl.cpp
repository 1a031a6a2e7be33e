// SHA-256 through OpenSSL's EVP interface, which picks the SHA-NI code path on processors
// that have it (several times the speed of a portable implementation).
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace tarnovek::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ready = false;

  State() : context(EVP_MD_CTX_new()) { restart(); }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void restart() {
    ready = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_->ready && EVP_DigestUpdate(state_->context, data, size) != 1) state_->ready = false;
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  bool done = state_->ready && EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 &&
              length == digest.size();
  state_->restart();
  if (!done) return fail("SHA-256 failed");
  return digest;
}

}  // namespace tarnovek::platform
