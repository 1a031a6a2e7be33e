/*
 * Decodes one entry whose compressed bytes are pushed in by the caller. start builds the decoder,
 * the check and one input buffer; feed copies each piece behind the bytes still waiting, and
 * State::decode runs the decoder until it finishes or stalls. Decoded bytes pass the check before
 * the sink sees them, and the same output span is used again for the next step.
 */
#include "zip/entry_stream.h"

#include <algorithm>
#include <cstring>

#include "zip/decoder.h"
#include "zip/entry_check.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

// Compressed bytes the decoder has not taken yet wait here; a decoder that wants more than
// this at once cannot be served (as from a file).
constexpr std::size_t kInputBufferSize = 256 * 1024;

}  // namespace

struct EntryStream::State {
  std::unique_ptr<Decoder> decoder;
  EntryCheck check{0, 0};
  std::uint64_t to_receive = 0;  // compressed bytes not yet fed
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  std::size_t begin = 0;  // unconsumed bytes: [begin, end)
  std::size_t end = 0;
  bool done = false;

  // Runs the decoder over the buffered bytes until it wants more than there is.
  Status decode(std::span<std::uint8_t> output, const Sink& sink) {
    for (;;) {
      // feed lowers to_receive before it calls this, so zero means that the buffer holds the
      // entry's last bytes.
      bool input_final = to_receive == 0;
      auto step = decoder->decode({buffer.get() + begin, end - begin}, input_final, output);
      if (!step) return fail(step.error());
      begin += step->consumed;
      if (step->produced > 0) {
        auto decoded = std::span<const std::uint8_t>(output.first(step->produced));
        if (auto added = check.add(decoded); !added) return added;
        if (auto taken = sink(decoded); !taken) return taken;
      }
      if (step->finished) {
        done = true;
        return check.finish();
      }
      // Any progress earns another call: the decoder may have stopped only because the output was
      // full.
      if (step->produced > 0 || step->consumed > 0) continue;
      if (input_final) return fail(invalid_archive("compressed data ends unexpectedly"));
      // The buffer is full from its very front, so feed could add nothing and the decoder would
      // stall forever. With begin above 0, feed can still make room by moving the bytes down.
      if (begin == 0 && end == capacity) {
        return fail(invalid_archive("compressed data cannot be decoded"));
      }
      return {};
    }
  }
};

Result<EntryStream> EntryStream::start(const CentralRecord& record) {
  auto decoder = make_decoder(record.method, record.uncompressed_size);
  if (!decoder) return fail(decoder.error());
  auto state = std::make_unique<State>();
  state->decoder = std::move(*decoder);
  state->check = EntryCheck(record.crc32, record.uncompressed_size);
  state->to_receive = record.compressed_size;
  // An entry of 300 bytes gets 300, one of 1 MiB gets 262144, and an empty one still gets 1.
  state->capacity = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(record.compressed_size, kInputBufferSize)));
  state->buffer = std::make_unique_for_overwrite<std::uint8_t[]>(state->capacity);
  return EntryStream(std::move(state));
}

EntryStream::EntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

std::uint64_t EntryStream::compressed_left() const {
  // A decoder may reach its end before all declared bytes have come; the rest is then no longer
  // wanted.
  return state_->done ? 0 : state_->to_receive;
}

bool EntryStream::finished() const {
  return state_->done;
}

Status EntryStream::feed(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                         const Sink& sink) {
  State& s = *state_;
  if (s.done) return {};
  // Bytes beyond the entry's declared compressed size are ignored, which also keeps to_receive
  // from wrapping below zero.
  compressed = compressed.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(compressed.size(), s.to_receive)));
  // An entry with no compressed bytes still runs its decoder once, as from a file.
  bool first_empty = compressed.empty() && s.to_receive == 0;
  while (!compressed.empty() || first_empty) {
    first_empty = false;
    if (s.begin > 0) {
      std::memmove(s.buffer.get(), s.buffer.get() + s.begin, s.end - s.begin);
      s.end -= s.begin;
      s.begin = 0;
    }
    // While input remains, take is at least 1: decode fails on a buffer that is full from the
    // front, and the move above frees room otherwise. So the loop ends.
    std::size_t take = std::min(compressed.size(), s.capacity - s.end);
    if (take > 0) std::memcpy(s.buffer.get() + s.end, compressed.data(), take);
    s.end += take;
    s.to_receive -= take;
    compressed = compressed.subspan(take);
    if (auto decoded = s.decode(output, sink); !decoded) return decoded;
    if (s.done) return {};
  }
  return {};
}

}  // namespace tarnovek::zip
