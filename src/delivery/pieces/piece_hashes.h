// The SHA-256 of many pieces at once, on two threads: hashing is most of an update's CPU (every
// byte of the installed file when it is indexed, every byte of a staged file when an install
// continues it), and a player's machine has at least two cores.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sha256.h"

namespace tarnovek::install {

// digests[i] gets the SHA-256 of pieces[i] (digests has pieces' size). The pieces are split in
// two halves of about the same bytes, one hashed on a helper thread; where no thread can start,
// all are hashed here. False when the hash itself failed.
bool hash_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                 std::span<platform::Sha256Digest> digests);

// The SHA-256 of one piece. False when the hash failed.
bool same_sha256(std::span<const std::uint8_t> bytes, const platform::Sha256Digest& wanted);

}  // namespace tarnovek::install
