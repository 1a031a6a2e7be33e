// Decodes one entry whose compressed bytes arrive in pieces (from a server, in archive order)
// rather than being read from a file: the same decoders and the same checks as ZipEntryReader,
// with the same failure texts. Memory: one input buffer of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/result.h"
#include "zip/zip_records.h"

namespace tarnovek::zip {

class EntryStream {
 public:
  using Sink = std::function<Status(std::span<const std::uint8_t> decoded)>;

  // Prepares the decoder of `record` (whose method was checked). Failure: the reader's text.
  static Result<EntryStream> start(const CentralRecord& record);

  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  // How many more compressed bytes the entry wants.
  std::uint64_t compressed_left() const;
  // True once the entry decoded to its end and passed its checks.
  bool finished() const;

  // Takes the next compressed bytes (at most compressed_left()), decodes what it can into
  // `output` and hands every decoded piece to `sink`. The sink's failure is answered as is.
  Status feed(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
              const Sink& sink);

 private:
  struct State;
  explicit EntryStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnovek::zip
