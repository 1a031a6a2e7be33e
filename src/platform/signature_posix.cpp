// Detached minisign signatures, checked with libsodium.
//
// Public key (base64): "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// "<file>.minisig", four lines:
//   untrusted comment: <text>
//   base64("Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64))
// "Ed" signs the file's bytes, "ED" signs their BLAKE2b-512 hash. The global signature covers
// signature || trusted comment, so the trusted comment cannot be swapped either.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/signature.h"

namespace tarnovek::platform {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::unexpected<std::string> failed(std::string_view reason) {
  return fail("signature test failed: " + std::string(reason));
}

// Decodes standard base64 that must give exactly `size` bytes.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, std::size_t size) {
  std::vector<unsigned char> bytes(size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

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

Result<PublicKey> parse_public_key(std::string_view base64) {
  auto bytes = decode_base64(trim_blanks(base64), 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return failed("the expected public key is malformed");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 4) {
    std::size_t end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return failed("malformed signature file");
  }
  auto signature = decode_base64(lines[1], 2 + kKeyIdSize + crypto_sign_BYTES);
  auto global = decode_base64(lines[3], crypto_sign_BYTES);
  if (!signature || !global) return failed("malformed signature file");

  Signature parsed;
  std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return failed("unsupported signature algorithm");
  }
  std::copy_n(signature->begin() + 2, kKeyIdSize, parsed.key_id.begin());
  std::copy_n(signature->begin() + 2 + kKeyIdSize, crypto_sign_BYTES, parsed.signature.begin());
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), parsed.global_signature.begin());
  return parsed;
}

// BLAKE2b-512 of the file, read in pieces so a large file never sits in memory whole.
Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hash_file(const InputFile& file) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    crypto_generichash_update(&state, buffer.data(), *got);
    offset += *got;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The whole content, read through the open file.
Result<std::vector<unsigned char>> read_whole(const InputFile& file) {
  std::vector<unsigned char> content;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    content.insert(content.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    offset += *got;
  }
  return content;
}

Status verify_file_signature(const InputFile& file, const Signature& signature,
                             const PublicKey& key) {
  if (signature.prehashed) {
    auto hash = hash_file(file);
    if (!hash) return failed("cannot read the file: " + hash.error());
    if (crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(),
                                    key.key.data()) != 0) {
      return failed("the signature does not match the file");
    }
    return {};
  }
  // The plain form signs the whole content, and Ed25519 needs all of it at once.
  auto content = read_whole(file);
  if (!content) return failed("cannot read the file: " + content.error());
  if (crypto_sign_verify_detached(signature.signature.data(), content->data(), content->size(),
                                  key.key.data()) != 0) {
    return failed("the signature does not match the file");
  }
  return {};
}

Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  std::vector<unsigned char> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(),
                     signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0) {
    return failed("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace

Status verify_publisher_signature(const std::string& file, const std::string& expected_publisher) {
  auto program = InputFile::open_program(file);
  if (!program) return failed(program.error());
  return verify_publisher_signature(file, *program, expected_publisher);
}

Status verify_publisher_signature(const std::string& path, const InputFile& program,
                                  const std::string& expected_publisher) {
  if (sodium_init() < 0) return failed("the crypto library cannot start");
  auto key = parse_public_key(expected_publisher);
  if (!key) return fail(key.error());

  auto regular = program.is_regular();
  if (!regular) return failed(regular.error());
  if (!*regular) return failed("not a regular file");

  const std::string signature_file = path + ".minisig";
  auto opened = InputFile::open(signature_file);
  if (!opened) return failed("no readable signature file: " + opened.error());
  auto size = opened->size();
  if (!size) return failed("no readable signature file: " + size.error());
  // A signature file is a few hundred bytes; a large one is not read into memory.
  if (*size > 64 * 1024) return failed("malformed signature file");
  auto text = read_whole_file(signature_file);
  if (!text) return failed("no readable signature file: " + text.error());
  auto signature = parse_signature(*text);
  if (!signature) return fail(signature.error());

  if (signature->key_id != key->key_id) return failed("signed with another key");
  if (auto checked = verify_file_signature(program, *signature, *key); !checked) return checked;
  return verify_trusted_comment(*signature, *key);
}

}  // namespace tarnovek::platform
