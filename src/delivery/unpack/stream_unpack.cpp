#include "delivery/unpack/stream_unpack.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "delivery/release_check/background_digests.h"
#include "delivery/release_check/release_check.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "zip/entry_stream.h"
#include "zip/zip_errors.h"
#include "zip/zip_records.h"

namespace tarnovek::install {

struct StreamUnpacker::State {
  State(const UpdatePlan& p, std::uint64_t size, std::span<std::uint8_t> out, Destination d,
        FileWritten w)
      : plan(p),
        archive_size(size),
        output(out),
        destination(std::move(d)),
        file_written(std::move(w)) {}

  const UpdatePlan& plan;
  std::uint64_t archive_size;
  std::span<std::uint8_t> output;
  Destination destination;
  FileWritten file_written;

  std::size_t next_file = 0;   // the planned file whose header comes next
  std::size_t range = 0;       // the range the stream is in
  std::uint64_t position = 0;  // archive offset of the next byte expected
  bool in_range = false;

  // The file being written: its header collected, then its data decoded.
  enum class Part { none, header, data } part = Part::none;
  std::vector<std::uint8_t> header;
  std::uint64_t header_wanted = zip::kLocalHeaderSize;
  std::optional<zip::EntryStream> entry;
  std::optional<platform::OutputFile> file;
  // A signed release's file is hashed as it is written, on a thread of its own (the decoding
  // is the slower side of a fast download), and compared with its row after its last bytes.
  std::shared_ptr<FileDigestCheck> digest;
  std::unique_ptr<char[]> digest_memory;
  std::unique_ptr<BackgroundDigests> digests;

  const PlannedFile& current() const { return plan.files[next_file]; }

  // The file that starts the range (or the next one within it), if the stream is at its header.
  bool at_next_header() const {
    return next_file < plan.ranges[range].end_file && position == current().span_begin;
  }

  Status open_output() {
    std::string target = current().target;
    if (destination) {
      target = destination(current());
    } else if (auto folder = platform::folder_part(target)) {
      if (auto made = platform::create_folders(*folder); !made) return made;
    }
    auto created = platform::OutputFile::create(target);
    if (!created) return fail(created.error());
    file.emplace(std::move(*created));
    if (current().row != nullptr) {
      if (!digests) {
        digest_memory = std::make_unique_for_overwrite<char[]>(output.size());
        digests =
            std::make_unique<BackgroundDigests>(std::span(digest_memory.get(), output.size()));
      }
      digest = std::make_shared<FileDigestCheck>(*current().row);
    }
    return {};
  }

  // The fixed header, then its name and extra field, have arrived.
  Status header_complete() {
    if (header.size() == zip::kLocalHeaderSize) {
      auto variable = zip::local_header_variable_size(header.data());
      if (!variable) return fail(variable.error());
      header_wanted = zip::kLocalHeaderSize + *variable;
      if (header_wanted > header.size()) return {};
    }
    const zip::CentralRecord& record = current().record;
    std::uint64_t data_offset = current().span_begin + header_wanted;
    if (data_offset > archive_size || archive_size - data_offset < record.compressed_size) {
      return fail(zip::invalid_archive("entry data extends past the end of the archive"));
    }
    auto stream = zip::EntryStream::start(record);
    if (!stream) return fail(stream.error());
    entry.emplace(std::move(*stream));
    if (auto opened = open_output(); !opened) return opened;
    part = Part::data;
    return feed({});
  }

  Status feed(std::span<const std::uint8_t> bytes) {
    auto written = entry->feed(bytes, output, [this](std::span<const std::uint8_t> decoded) {
      if (digest) hand_over(decoded);
      return file->write(decoded.data(), decoded.size());
    });
    if (!written) return written;
    if (entry->finished()) return close_file();
    return {};
  }

  // A copy of the decoded bytes goes to the hashing thread: the decode buffer is refilled at
  // once.
  void hand_over(std::span<const std::uint8_t> decoded) {
    while (!decoded.empty()) {
      std::span<char> buffer = digests->next_buffer();
      const std::size_t size = std::min(buffer.size(), decoded.size());
      std::memcpy(buffer.data(), decoded.data(), size);
      digests->hash(digest, size);
      decoded = decoded.subspan(size);
    }
  }

  Status close_file() {
    // The swap flushes every staged file before its first rename; started now, the writing
    // overlaps with the fetch and decoding of the next entries.
    file->start_writeback();
    auto closed = file->close();
    if (closed && digest) digests->finish(digest);
    if (closed && file_written) file_written(current());
    file.reset();
    digest.reset();
    entry.reset();
    part = Part::none;
    ++next_file;
    return closed;
  }

  Status take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (part == Part::none) {
        // Pass over bytes up to the next planned header of this range.
        if (!at_next_header()) {
          std::uint64_t skip = bytes.size();
          if (next_file < plan.ranges[range].end_file && current().span_begin > position) {
            skip = std::min<std::uint64_t>(skip, current().span_begin - position);
          }
          bytes = bytes.subspan(static_cast<std::size_t>(skip));
          position += skip;
          continue;
        }
        part = Part::header;
        header.clear();
        header_wanted = zip::kLocalHeaderSize;
      }
      if (part == Part::header) {
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), header_wanted - header.size()));
        header.insert(header.end(), bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        position += take;
        if (header.size() == header_wanted) {
          if (auto done = header_complete(); !done) return done;
        }
        continue;
      }
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), entry->compressed_left()));
      if (auto fed = feed(bytes.first(take)); !fed) return fed;
      bytes = bytes.subspan(take);
      position += take;
    }
    return {};
  }

  // A range ended: every file it holds must be complete.
  Status end_range() {
    if (!in_range) return {};
    in_range = false;
    if (part != Part::none || next_file < plan.ranges[range].end_file) {
      return fail(zip::invalid_archive("unexpected end of file"));
    }
    return {};
  }
};

StreamUnpacker::StreamUnpacker(const UpdatePlan& plan, std::uint64_t archive_size,
                               std::span<std::uint8_t> output, Destination destination,
                               FileWritten written)
    : state_(std::make_unique<State>(plan, archive_size, output, std::move(destination),
                                     std::move(written))) {}
StreamUnpacker::StreamUnpacker(StreamUnpacker&&) noexcept = default;
StreamUnpacker::~StreamUnpacker() = default;

Status StreamUnpacker::take(std::size_t range, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.in_range || range != s.range) {
    if (auto ended = s.end_range(); !ended) return ended;
    s.range = range;
    s.in_range = true;
    s.position = offset;
    s.next_file = s.plan.ranges[range].first_file;
  }
  if (offset != s.position) return fail(zip::invalid_archive("unexpected end of file"));
  return s.take(bytes);
}

Status StreamUnpacker::finish() {
  State& s = *state_;
  if (auto ended = s.end_range(); !ended) return ended;
  if (s.next_file < s.plan.files.size())
    return fail(zip::invalid_archive("unexpected end of file"));
  // Every fetched file of a signed release must have matched its row.
  if (s.digests) return s.digests->wait_for_all();
  return {};
}

Status StreamUnpacker::finish_ranges() {
  State& s = *state_;
  if (auto ended = s.end_range(); !ended) return ended;
  if (s.digests) return s.digests->wait_for_all();
  return {};
}

std::uint64_t StreamUnpacker::files_done() const {
  return state_->next_file;
}

}  // namespace tarnovek::install
