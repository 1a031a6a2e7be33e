// The unpacking side of a ranged install: takes the archive's bytes as the ranges of the plan
// arrive, in order, and writes each planned file as its bytes come. Each entry's local header
// is read from the stream, its data decoded and checked as from a file, and the bytes between
// planned entries (kept entries in a merged range, data descriptors) are passed over. A file
// planned with a signed release's row is hashed as it is written and must match the row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "delivery/plan/update_plan.h"
#include "platform/result.h"

namespace tarnovek::install {

class StreamUnpacker {
 public:
  // `plan` must outlive the unpacker. `output` is the decode buffer it writes files from.
  // Without `destination` each file is written at its target, making its folders.
  // `written` learns of each file once it is closed with its CRC-32 matched (a signed
  // release's SHA-256 is judged later, on the hashing thread); called on the unpacking thread.
  using Destination = std::function<std::string(const PlannedFile&)>;
  using FileWritten = std::function<void(const PlannedFile&)>;
  StreamUnpacker(const UpdatePlan& plan, std::uint64_t archive_size, std::span<std::uint8_t> output,
                 Destination destination = {}, FileWritten written = {});
  StreamUnpacker(StreamUnpacker&&) noexcept;
  ~StreamUnpacker();

  // The next bytes of range `range` (ranges in plan order), starting at archive offset
  // `offset`. Failure: the reader's description or the system's error text, as the unpack of
  // a whole archive gives them.
  Status take(std::size_t range, std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // After the last range: fails when a planned file did not get all its bytes.
  Status finish();
  // The same for an unpacker that was given only some of the plan's ranges (others decode the
  // rest): the range it is in must be complete and its files must have matched their rows.
  Status finish_ranges();

  std::uint64_t files_done() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnovek::install
