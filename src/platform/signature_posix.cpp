// Detached minisign signatures "<file>.minisig" beside a program (format in minisign.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/minisign.h"
#include "platform/signature.h"

namespace tarnovek::platform {
namespace {

std::unexpected<std::string> failed(std::string_view reason) {
  return fail("signature test failed: " + std::string(reason));
}

// BLAKE2b-512 of the file, read in pieces so a large file never sits in memory whole.
Result<std::array<unsigned char, kMinisignPrehashSize>> prehash_file(const InputFile& file) {
  MinisignPrehash prehash;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    prehash.update(buffer.data(), *got);
    offset += *got;
  }
  return prehash.finish();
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

Status verify_file_signature(const InputFile& file, const MinisignSignature& signature,
                             const MinisignKey& key) {
  Status verified;
  if (signature.prehashed) {
    auto hash = prehash_file(file);
    if (!hash) return failed("cannot read the file: " + hash.error());
    verified = verify_minisign(signature, key, *hash);
  } else {
    // The plain form signs the whole content, and Ed25519 needs all of it at once.
    auto content = read_whole(file);
    if (!content) return failed("cannot read the file: " + content.error());
    verified = verify_minisign(signature, key, *content);
  }
  if (!verified) return failed(verified.error());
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
  if (auto started = start_minisign(); !started) return failed(started.error());
  // Every key of the list must be well formed, whatever the signature says.
  if (auto keys = check_minisign_keys(expected_publisher); !keys) return failed(keys.error());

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
  auto signature = parse_minisign_signature(*text);
  if (!signature) return failed(signature.error());

  // The key is picked before the file is read: a stranger's signature costs no hashing.
  auto key = signer_key(expected_publisher, *signature);
  if (!key) return failed(key.error());
  return verify_file_signature(program, *signature, *key);
}

}  // namespace tarnovek::platform
