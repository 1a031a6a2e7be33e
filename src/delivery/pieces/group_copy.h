// The installed files read once for tables of format 2: each is cut by the release's finer rule,
// its pieces hashed on two threads and gathered into groups by the same rule as the packer's,
// and each group whose name a new file's top table lists is written at once into that staged
// file at the group's place, straight from the bytes just hashed. Those groups' fine lists are
// then never fetched. The pieces of the other groups are remembered (where they lie, their
// digests) so that a fine list fetched later can still take them from the installed files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "delivery/pieces/grouped_table.h"
#include "platform/result.h"

namespace tarnovek::install {

// One new file of the update: its top table and its staged file.
struct GroupTarget {
  const GroupedTable* table = nullptr;
  std::string staged_path;
};

// Where a piece of an installed file lies.
struct InstalledPiece {
  std::size_t source = 0;  // index into the sources
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

struct DigestKey {
  std::size_t operator()(const platform::Sha256Digest& digest) const;
};

struct GroupCopy {
  bool stopped = false;
  // held[t][g]: the pieces of group g of target t, written into its staged file; nothing for a
  // group no installed file holds.
  std::vector<std::vector<std::optional<std::vector<PieceId>>>> held;
  // The pieces of the installed files outside the groups written, by digest.
  std::unordered_map<platform::Sha256Digest, std::vector<InstalledPiece>, DigestKey> others;
};

// Reads each of `sources` (one that is missing or cannot be read adds nothing). `stop` is polled
// between blocks. Failure: the system's error text of a write.
Result<GroupCopy> copy_local_groups(const std::vector<std::string>& sources,
                                    const std::vector<GroupTarget>& targets,
                                    const std::function<bool()>& stop);

// Writes into `staged` each piece not yet done that `copy.others` knows, read again from its
// installed file and checked against its digest (the file may have changed since). Answers how
// many were written. Failure: the system's error text of a write.
class StagedPieces;
Result<std::size_t> copy_listed_pieces(const std::vector<std::string>& sources,
                                       const GroupCopy& copy, StagedPieces& staged);

}  // namespace tarnovek::install
