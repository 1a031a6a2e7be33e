// The pieces the game directory already holds: installed files cut by the same rule as the
// release's, each piece found by its SHA-256. An update copies every piece it finds here and
// fetches only the rest; a piece moved within a file, or to another file being updated, is
// found all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "platform/result.h"
#include "platform/sha256.h"

namespace tarnovek::install {

struct LocalPiece {
  std::size_t source = 0;  // index into sources()
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

class LocalPieces {
 public:
  // Cuts the file at `path` and indexes its pieces; a file that is missing or cannot be read
  // adds nothing. `stop` is polled between pieces: false when it answered true.
  bool add_file(const std::string& path, const std::function<bool()>& stop);

  // A piece with this SHA-256 and size, or nullptr.
  const LocalPiece* find(const platform::Sha256Digest& sha256, std::uint32_t size) const;

  const std::string& source(std::size_t index) const { return sources_[index]; }

  // Reads a found piece into `bytes` (its size) and answers whether they still have the
  // SHA-256 it was found by: the file may have changed since it was cut.
  bool read(const LocalPiece& piece, const platform::Sha256Digest& sha256,
            std::span<std::uint8_t> bytes) const;

 private:
  struct DigestHash {
    std::size_t operator()(const platform::Sha256Digest& digest) const;
  };
  std::vector<std::string> sources_;
  // Opened once, at the first piece read from them.
  mutable std::vector<std::optional<platform::InputFile>> opened_;
  std::unordered_map<platform::Sha256Digest, LocalPiece, DigestHash> pieces_;
};

}  // namespace tarnovek::install
