/*
 * Opens a ZIP archive by its central directory and reads its entries by index. open walks all
 * headers once; after that record_at moves a cursor through them for entry_info and open_entry.
 * open_entry builds a reader with its own decoder, input buffer and check, and each read pulls
 * compressed bytes from the file, decodes a piece and checks it. Readers share the archive's file
 * through a plain pointer, so the archive must outlive them; moving it is fine, because its state
 * stays at the same heap address.
 */
#include "zip/zip_archive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

#include "zip/decoder.h"
#include "zip/entry_check.h"
#include "zip/zip_errors.h"
#include "zip/zip_names.h"
#include "zip/zip_records.h"

namespace tarnovek::zip {
namespace {

// Compressed data is read in pieces of this size: large reads keep the system calls few
// while memory stays fixed per open entry.
constexpr std::size_t kInputBufferSize = 256 * 1024;

}  // namespace

// The archive keeps only the file and the position of one central directory header (a
// cursor), so its memory does not grow with the number of entries. Opening entries in order,
// as the install does, reads each header once; going back restarts from the first header.
struct ZipArchive::State {
  // source is built from the member, not from the moved-from parameter, so file must stay declared
  // before source.
  explicit State(platform::InputFile input) : file(std::move(input)), source(file) {}

  platform::InputFile file;
  FileSource source;
  std::uint64_t file_size = 0;
  DirectoryEnd end;
  // The two cursor fields move together: cursor_offset is where the header numbered cursor_index
  // begins, or the directory's end once all are read.
  std::uint64_t cursor_index = 0;
  std::uint64_t cursor_offset = 0;

  std::uint64_t directory_end() const { return end.directory_offset + end.directory_size; }

  Result<CentralRecord> record_at(std::size_t index) {
    // Headers differ in length, so an earlier one can only be reached by walking from the first.
    // With the cursor at 5, index 5 reads one header, while index 3 reads headers 0 to 3 again.
    if (index < cursor_index) {
      cursor_index = 0;
      cursor_offset = end.directory_offset;
    }
    for (;;) {
      auto record = read_central_record(source, cursor_offset, directory_end());
      if (!record) return fail(record.error());
      ++cursor_index;
      cursor_offset += record->record_size;
      // cursor_index already counts the record just read: for index 5 it is now 6. The callers
      // check index against the entry count, so the walk stays within the directory.
      if (cursor_index > index) return record;
    }
  }
};

struct ZipEntryReader::State {
  // Not owned: it points into the archive's state.
  const platform::InputFile* file = nullptr;
  std::string name;
  bool directory = false;
  std::unique_ptr<Decoder> decoder;

  std::uint64_t data_offset = 0;  // next compressed byte to read from the file
  std::uint64_t data_left = 0;    // compressed bytes not yet read from the file
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffer_capacity = 0;
  std::size_t buffer_begin = 0;  // unconsumed compressed bytes: [begin, end)
  std::size_t buffer_end = 0;

  EntryCheck check{0, 0};
  bool done = false;
  std::string error;  // the first failure, answered again by later reads

  // Moves the unconsumed bytes to the front and reads more behind them.
  Status refill() {
    if (buffer_begin > 0) {
      std::memmove(buffer.get(), buffer.get() + buffer_begin, buffer_end - buffer_begin);
      buffer_end -= buffer_begin;
      buffer_begin = 0;
    }
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(data_left, buffer_capacity - buffer_end));
    // decode_some calls this only while data_left is above 0, so zero here means a full buffer
    // from which the decoder takes nothing; reading on cannot help it.
    if (want == 0) return fail(invalid_archive("compressed data cannot be decoded"));
    auto got = file->read_at(data_offset, buffer.get() + buffer_end, want);
    if (!got) return fail(io_error(got.error()));
    // The entry's range was checked against the file size when it was opened, so a short read
    // means that the file no longer holds it.
    if (*got != want) return fail(invalid_archive("unexpected end of file"));
    buffer_end += want;
    data_offset += want;
    data_left -= want;
    return {};
  }

  Status finish() {
    done = true;
    return check.finish();
  }

  Result<std::size_t> read(char* out, std::size_t capacity) {
    // The error is tested before done, because finish sets done even when its check fails; the
    // other order would turn a bad checksum into a normal end on the next read.
    if (!error.empty()) return fail(error);
    if (done || capacity == 0) return 0;
    auto got = decode_some(out, capacity);
    if (!got) error = got.error();
    return got;
  }

  // Returns as soon as one step yields output, so a count below capacity does not mean the end.
  // Only 0 does, and the loop goes on rather than return 0 while the entry is unfinished.
  Result<std::size_t> decode_some(char* out, std::size_t capacity) {
    auto output = std::span(reinterpret_cast<std::uint8_t*>(out), capacity);
    for (;;) {
      if (buffer_begin == buffer_end && data_left > 0) {
        if (auto filled = refill(); !filled) return fail(filled.error());
      }
      auto input =
          std::span<const std::uint8_t>(buffer.get() + buffer_begin, buffer_end - buffer_begin);
      // data_left counts bytes not yet read from the file, so zero means that the buffer holds the
      // last of them.
      bool input_final = data_left == 0;
      auto step = decoder->decode(input, input_final, output);
      if (!step) return fail(step.error());
      buffer_begin += step->consumed;
      if (step->produced > 0) {
        // The bytes are already in the caller's buffer, but a failure is answered instead of their
        // count, so the caller is never told to use them.
        if (auto added = check.add(output.first(step->produced)); !added) {
          return fail(added.error());
        }
      }
      if (step->finished) {
        // The size and CRC-32 are settled before the last piece is reported: if they do not match,
        // the read that would have returned that piece fails.
        if (auto finished = finish(); !finished) return fail(finished.error());
        return step->produced;
      }
      if (step->produced > 0) return step->produced;
      // Input taken without output, such as a header, is progress; the next round refills if the
      // buffer ran empty.
      if (step->consumed > 0) continue;
      if (input_final) return fail(invalid_archive("compressed data ends unexpectedly"));
      // The decoder wants more than is buffered: the waiting bytes stay, and new ones are read
      // behind them.
      if (auto filled = refill(); !filled) return fail(filled.error());
    }
  }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(platform::InputFile file) {
  auto state = std::make_unique<State>(std::move(file));
  auto size = state->file.size();
  if (!size) return fail(io_error(size.error()));
  state->file_size = *size;
  auto end = read_directory_end(state->source, state->file_size);
  if (!end) return fail(end.error());
  state->end = *end;
  // Each header is read once now and dropped: the archive keeps only its cursor.
  if (auto read = read_central_directory(state->source, *end, [](CentralRecord&&) {}); !read) {
    return fail(read.error());
  }
  // The cursor is left past the last header, where the walk ended. The first record_at therefore
  // finds its index below cursor_index and starts again from the first header.
  state->cursor_offset = end->directory_offset + end->directory_size;
  state->cursor_index = end->entry_count;
  return ZipArchive(std::move(state));
}

std::size_t ZipArchive::entry_count() const {
  return static_cast<std::size_t>(state_->end.entry_count);
}

Result<ZipEntryInfo> ZipArchive::entry_info(std::size_t index) {
  if (index >= entry_count()) return fail(invalid_archive("no entry with this index"));
  auto record = state_->record_at(index);
  if (!record) return fail(record.error());
  ZipEntryInfo info;
  // Must come before the next line, which moves the name out of the record.
  info.directory = is_directory_name(record->name);
  info.name = std::move(record->name);
  info.uncompressed_size = record->uncompressed_size;
  return info;
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) {
  if (index >= entry_count()) return fail(invalid_archive("no entry with this index"));
  auto record = state_->record_at(index);
  if (!record) return fail(record.error());
  if (auto can_open = check_entry_can_open(*record, state_->file_size); !can_open) {
    return fail(can_open.error());
  }
  auto data_offset = read_local_data_offset(state_->source, record->local_header_offset);
  if (!data_offset) return fail(data_offset.error());
  // Written as a subtraction because offset plus size could wrap around in 64 bits; the first test
  // keeps the subtraction from going below zero. In a file of 1000 bytes with data at 900, a
  // compressed size of 100 passes and 101 fails.
  if (*data_offset > state_->file_size ||
      state_->file_size - *data_offset < record->compressed_size) {
    return fail(invalid_archive("entry data extends past the end of the archive"));
  }
  auto decoder = make_decoder(record->method, record->uncompressed_size);
  if (!decoder) return fail(decoder.error());

  auto entry = std::make_unique<ZipEntryReader::State>();
  entry->file = &state_->file;
  entry->directory = is_directory_name(record->name);
  entry->name = std::move(record->name);
  entry->decoder = std::move(*decoder);
  entry->data_offset = *data_offset;
  entry->data_left = record->compressed_size;
  // A small entry gets a buffer of just its compressed size. For an empty entry that is 0, which
  // is enough, since data_left is 0 too and nothing is read into it.
  entry->buffer_capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(record->compressed_size, kInputBufferSize));
  // Plain new leaves the bytes unset, which spares clearing up to 256 KiB per entry; the decoder
  // is shown only the range that refill has written.
  entry->buffer.reset(new std::uint8_t[entry->buffer_capacity]);
  entry->check = EntryCheck(record->crc32, record->uncompressed_size);
  return ZipEntryReader(std::move(entry));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

const std::string& ZipEntryReader::name() const {
  return state_->name;
}

bool ZipEntryReader::is_directory() const {
  return state_->directory;
}

std::optional<std::string> ZipEntryReader::safe_relative_path() const {
  // The zip:: is needed: inside this method the bare name would find the member itself, which
  // takes no argument.
  return zip::safe_relative_path(state_->name);
}

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t capacity) {
  // The decoders' libraries take 32-bit lengths; larger requests are served in pieces anyway.
  return state_->read(buffer, std::min<std::size_t>(capacity, UINT_MAX));
}

}  // namespace tarnovek::zip
