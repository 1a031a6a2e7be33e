// minisign signatures checked with libsodium, on every OS: the game's and the installer's
// detached signatures on POSIX, and the signed release manifest everywhere.
//
// Public key (base64): "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature text, four lines:
//   untrusted comment: <text>
//   base64("Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64))
// "Ed" signs the content's bytes, "ED" signs their BLAKE2b-512 hash. The global signature
// covers signature || trusted comment, so the trusted comment cannot be swapped either.
//
// Failure texts are bare reasons ("signed with another key"); callers say what was checked.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tarnovek::platform {

inline constexpr std::size_t kMinisignKeyIdSize = 8;
inline constexpr std::size_t kMinisignSignatureSize = 64;
inline constexpr std::size_t kMinisignPublicKeySize = 32;
inline constexpr std::size_t kMinisignPrehashSize = 64;

struct MinisignKey {
  std::array<unsigned char, kMinisignKeyIdSize> key_id{};
  std::array<unsigned char, kMinisignPublicKeySize> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, kMinisignKeyIdSize> key_id{};
  std::array<unsigned char, kMinisignSignatureSize> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kMinisignSignatureSize> global_signature{};
};

// Starts the crypto library (once per process). Failure: "the crypto library cannot start".
Status start_minisign();

// The base64 key line of a public key; blanks around it are allowed.
// Failure: "the expected public key is malformed".
Result<MinisignKey> parse_minisign_key(std::string_view base64);

// The key among `keys` whose id `signature` names. `keys` holds one or more base64 key lines
// separated by blanks: a launcher trusts a short list of publisher keys, so that a studio can
// build its next key in before it signs anything with it.
// Failure: "the expected public key is malformed" (any key of the list), "signed with another
// key" (none is the signer's).
Result<MinisignKey> signer_key(std::string_view keys, const MinisignSignature& signature);

// The keys of such a list, in order. Failure: "the expected public key is malformed" (any key
// of the list, or none at all).
Result<std::vector<MinisignKey>> parse_minisign_keys(std::string_view keys);

// Whether every key of such a list is well formed (and there is one at least).
// Failure: "the expected public key is malformed".
Status check_minisign_keys(std::string_view keys);

// Failure: "malformed signature file" or "unsupported signature algorithm".
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// BLAKE2b-512, fed piece by piece: the message of a prehashed ("ED") signature.
class MinisignPrehash {
 public:
  MinisignPrehash();
  MinisignPrehash(const MinisignPrehash&) = delete;
  MinisignPrehash& operator=(const MinisignPrehash&) = delete;
  ~MinisignPrehash();
  void update(const void* data, std::size_t size);
  std::array<unsigned char, kMinisignPrehashSize> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the key id, the signature over `message` (the content itself for "Ed", its
// BLAKE2b-512 hash for "ED") and the global signature over the trusted comment.
// Failure: "signed with another key", "the signature does not match the file",
// "the trusted comment's signature does not match".
Status verify_minisign(const MinisignSignature& signature, const MinisignKey& key,
                       std::span<const unsigned char> message);

// The whole check of content held in memory, prehashing it when the signature asks for it,
// against the signer's key among `public_keys` (signer_key). Answers the signature's trusted
// comment.
Result<std::string> verify_minisign_content(std::string_view content,
                                            std::string_view signature_text,
                                            std::string_view public_keys);

}  // namespace tarnovek::platform
