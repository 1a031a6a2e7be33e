/*
 * Parses minisign keys and signature files and checks their Ed25519 signatures with libsodium.
 * verify_minisign_content runs the whole chain: start the library, check the key list, parse the
 * signature, pick the key by its id, hash the content if the signature is prehashed, then verify.
 * The steps can also be called singly, with MinisignPrehash fed in pieces; start_minisign then has
 * to come first, as only verify_minisign_content calls it itself.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnovek::platform {
namespace {

// The header spells these sizes as plain numbers; the build stops here if libsodium's differ.
static_assert(kMinisignSignatureSize == crypto_sign_BYTES);
static_assert(kMinisignPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kMinisignPrehashSize == crypto_generichash_BYTES_MAX);

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Decodes standard base64 that must give exactly `size` bytes.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, std::size_t size) {
  // One spare byte, so text that decodes to one byte too many is turned away by the length test
  // below.
  std::vector<unsigned char> bytes(size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first character that is not base64 and still succeeds, so
  // comparing `end` is what refuses trailing text. With no ignore list, a blank or line break
  // inside the text counts as such a character.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Leaves blanks alone: spaces at the end of the trusted comment are part of what the global
// signature covers.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

struct MinisignPrehash::State {
  crypto_generichash_state hash;
};

MinisignPrehash::MinisignPrehash() : state_(std::make_unique<State>()) {
  // No key, and the full 64-byte length, which must match the one finish asks for.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
MinisignPrehash::~MinisignPrehash() = default;

void MinisignPrehash::update(const void* data, std::size_t size) {
  crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

std::array<unsigned char, kMinisignPrehashSize> MinisignPrehash::finish() {
  std::array<unsigned char, kMinisignPrehashSize> hash{};
  crypto_generichash_final(&state_->hash, hash.data(), hash.size());
  return hash;
}

Status start_minisign() {
  // sodium_init answers 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return fail("the crypto library cannot start");
  return {};
}

Result<MinisignKey> parse_minisign_key(std::string_view base64) {
  auto bytes =
      decode_base64(trim_blanks(base64), 2 + kMinisignKeyIdSize + crypto_sign_PUBLICKEYBYTES);
  // The decoded key is 2 + 8 + 32 = 42 bytes. It is marked "Ed" whichever kind of signature it
  // made; "ED" is accepted only in signatures.
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the expected public key is malformed");
  }
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, kMinisignKeyIdSize, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kMinisignKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

Result<std::vector<MinisignKey>> parse_minisign_keys(std::string_view keys) {
  std::vector<MinisignKey> parsed;
  while (!(keys = trim_blanks(keys)).empty()) {
    // Only a space or a tab ends a key; a line break between two keys stays in the piece and makes
    // it malformed. For the last key `end` is npos, so substr takes the rest and the loop ends.
    const std::size_t end = keys.find_first_of(" \t");
    auto key = parse_minisign_key(keys.substr(0, end));
    if (!key) return fail(key.error());
    parsed.push_back(*key);
    keys = end == std::string_view::npos ? std::string_view() : keys.substr(end);
  }
  if (parsed.empty()) return fail("the expected public key is malformed");
  return parsed;
}

Status check_minisign_keys(std::string_view keys) {
  if (auto parsed = parse_minisign_keys(keys); !parsed) return fail(parsed.error());
  return {};
}

Result<MinisignKey> signer_key(std::string_view keys, const MinisignSignature& signature) {
  auto parsed = parse_minisign_keys(keys);
  if (!parsed) return fail(parsed.error());
  // The first match wins: of two keys with the same id, the later is never tried.
  for (const MinisignKey& key : *parsed) {
    if (key.key_id == signature.key_id) return key;
  }
  return fail("signed with another key");
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  // Stops after four lines; text beyond them is not read.
  while (!text.empty() && lines.size() < 4) {
    std::size_t end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("malformed signature file");
  }
  auto signature = decode_base64(lines[1], 2 + kMinisignKeyIdSize + crypto_sign_BYTES);
  auto global = decode_base64(lines[3], crypto_sign_BYTES);
  if (!signature || !global) return fail("malformed signature file");

  MinisignSignature parsed;
  std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("unsupported signature algorithm");
  }
  std::copy_n(signature->begin() + 2, kMinisignKeyIdSize, parsed.key_id.begin());
  std::copy_n(signature->begin() + 2 + kMinisignKeyIdSize, crypto_sign_BYTES,
              parsed.signature.begin());
  // The prefix is not part of the signed text, so it is cut off here.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), parsed.global_signature.begin());
  return parsed;
}

Status verify_minisign(const MinisignSignature& signature, const MinisignKey& key,
                       std::span<const unsigned char> message) {
  if (signature.key_id != key.key_id) return fail("signed with another key");
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  // Rebuilds the message of the global signature: the 64 raw signature bytes, then the comment
  // with no separator. A 10-byte comment gives 74 bytes.
  std::vector<unsigned char> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(),
                     signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("the trusted comment's signature does not match");
  }
  return {};
}

Result<std::string> verify_minisign_content(std::string_view content,
                                            std::string_view signature_text,
                                            std::string_view public_keys) {
  if (auto started = start_minisign(); !started) return fail(started.error());
  // Checked before the signature is parsed, so a bad key list is reported as such even when the
  // signature is malformed too.
  if (auto keys = check_minisign_keys(public_keys); !keys) return fail(keys.error());
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return fail(signature.error());
  auto key = signer_key(public_keys, *signature);
  if (!key) return fail(key.error());
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(content.data()),
                                       content.size());
  Status verified;
  if (signature->prehashed) {
    MinisignPrehash prehash;
    prehash.update(bytes.data(), bytes.size());
    auto hash = prehash.finish();
    verified = verify_minisign(*signature, *key, hash);
  } else {
    verified = verify_minisign(*signature, *key, bytes);
  }
  if (!verified) return fail(verified.error());
  // Reached only once both signatures hold, so the comment returned is the one that was signed.
  return signature->trusted_comment;
}

}  // namespace tarnovek::platform
