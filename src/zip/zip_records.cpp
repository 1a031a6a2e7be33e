/*
 * Finds and decodes the archive's records, with each position or size taken from the file compared
 * with known bounds or with what a read delivers. read_directory_end yields a DirectoryEnd, which
 * read_central_directory walks header by header, using each record's size to reach the next. For a
 * single entry, check_entry_can_open comes before read_local_data_offset, which gives the start of
 * the data. All reads go through read_exact, so a source failure and an archive that ends early
 * get their texts in one place.
 */
#include "zip/zip_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/decoder.h"
#include "zip/little_endian.h"
#include "zip/zip_errors.h"
#include "zip/zip_names.h"

namespace tarnovek::zip {
namespace {

// Signatures as little-endian numbers: 0x06054b50 is stored as the bytes 50 4B 05 06.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint16_t kZip64Field = 0x0001;

// Sizes of the fixed parts only; names, extra fields and comments come on top.
constexpr std::size_t kEndSize = 22;
// The largest value the 16-bit comment length can hold, so the end record starts within the last
// 65,557 bytes.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;

// The caller has already matched the locator's signature at `locator_pos`; this follows the
// locator to the ZIP64 end record and takes all three values from there.
Result<DirectoryEnd> read_zip64_end(const ByteSource& source, std::uint64_t locator_pos) {
  unsigned char locator[kZip64LocatorSize];
  if (auto read = read_exact(source, locator_pos, locator, sizeof locator); !read) {
    return fail(read.error());
  }
  std::uint32_t disk_count = load_u32(locator + 16);
  // A disk count of 0 is accepted as well as 1.
  if (load_u32(locator + 4) != 0 || disk_count > 1) {
    return fail(unsupported_archive("Support for multi-disk files is not implemented"));
  }
  std::uint64_t end_pos = load_u64(locator + 8);
  // The first comparison keeps the unsigned subtraction from wrapping. The record must end at or
  // before the locator: with the locator at 1000, 944 is the last position allowed.
  if (end_pos > locator_pos || locator_pos - end_pos < kZip64EndSize) {
    return fail(invalid_archive("ZIP64 end of central directory record not found"));
  }
  unsigned char record[kZip64EndSize];
  if (auto read = read_exact(source, end_pos, record, sizeof record); !read) {
    return fail(read.error());
  }
  if (load_u32(record) != kZip64EndSignature) {
    return fail(invalid_archive("ZIP64 end of central directory record not found"));
  }
  if (load_u32(record + 16) != 0 || load_u32(record + 20) != 0) {
    return fail(unsupported_archive("Support for multi-disk files is not implemented"));
  }
  DirectoryEnd end;
  end.entry_count = load_u64(record + 32);
  end.directory_size = load_u64(record + 40);
  end.directory_offset = load_u64(record + 48);
  // Written as a subtraction because offset plus size could wrap in 64 bits. Passing this check is
  // also what makes the sum in read_central_directory valid.
  if (end.directory_offset > end_pos || end_pos - end.directory_offset < end.directory_size) {
    return fail(invalid_archive("central directory lies outside the archive"));
  }
  return end;
}

// Fills the fields that the 32-bit header saturated from the ZIP64 extended information
// field, in the order the format fixes: uncompressed size, compressed size, header offset.
Status apply_zip64_field(std::string_view extra, CentralRecord& record, bool wide_uncompressed,
                         bool wide_compressed, bool wide_offset) {
  while (extra.size() >= 4) {
    auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t size = load_u16(p + 2);
    if (extra.size() - 4 < size) break;
    if (load_u16(p) != kZip64Field) {
      extra.remove_prefix(4 + size);
      continue;
    }
    const unsigned char* field = p + 4;
    // The field holds only the values that were saturated, packed without gaps. If just the header
    // offset is wide, 8 bytes are needed and the offset is the first of them; with all three wide
    // it sits at byte 16.
    std::size_t needed = 8 * (std::size_t{wide_uncompressed} + wide_compressed + wide_offset);
    // Leaving the loop here ends in the failure below, so a saturated value is never used as a
    // real size or offset. Extra bytes beyond `needed` are ignored.
    if (size < needed) break;
    if (wide_uncompressed) record.uncompressed_size = load_u64(field), field += 8;
    if (wide_compressed) record.compressed_size = load_u64(field), field += 8;
    if (wide_offset) record.local_header_offset = load_u64(field);
    return {};
  }
  return fail(invalid_archive("ZIP64 extended information field is missing or too short"));
}

}  // namespace

Status read_exact(const ByteSource& source, std::uint64_t offset, void* data, std::size_t size) {
  // A failed read is reported as an i/o error with the system's text, while a successful read of
  // too few bytes is blamed on the archive.
  auto got = source.read_at(offset, data, size);
  if (!got) return fail(io_error(got.error()));
  if (*got != size) return fail(invalid_archive("unexpected end of file"));
  return {};
}

Result<DirectoryEnd> read_directory_end(const ByteSource& source, std::uint64_t file_size) {
  // Also keeps `tail_size - kEndSize` below from wrapping.
  if (file_size < kEndSize) return fail(invalid_archive("Invalid zip header"));
  // The record is the last thing in the file, followed only by its comment.
  std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
  std::uint64_t tail_pos = file_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (auto read = read_exact(source, tail_pos, tail.data(), tail_size); !read) {
    return fail(read.error());
  }
  // Starts at the last index where a whole record fits and goes down to 0, so the match nearest
  // the end of the file wins. With a tail of exactly 22 bytes only index 0 is tried.
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    const unsigned char* record = tail.data() + i;
    if (load_u32(record) != kEndSignature) continue;
    // A signature inside the comment of the real record is not one: its comment length
    // must fit in the file.
    if (load_u16(record + 20) > tail_size - i - kEndSize) continue;
    std::uint64_t end_pos = tail_pos + i;
    if (load_u16(record + 4) != 0 || load_u16(record + 6) != 0) {
      return fail(unsupported_archive("Support for multi-disk files is not implemented"));
    }
    // The ZIP64 locator, if there is one, lies directly before the end record. Its presence alone
    // decides: the 32-bit values are then not used, saturated or not. The size test keeps the
    // position from wrapping in a very small file.
    if (end_pos >= kZip64LocatorSize) {
      unsigned char signature[4];
      if (auto read = read_exact(source, end_pos - kZip64LocatorSize, signature, 4); !read) {
        return fail(read.error());
      }
      if (load_u32(signature) == kZip64LocatorSignature) {
        return read_zip64_end(source, end_pos - kZip64LocatorSize);
      }
    }
    DirectoryEnd end;
    end.entry_count = load_u16(record + 10);
    end.directory_size = load_u32(record + 12);
    end.directory_offset = load_u32(record + 16);
    // Offsets count from the start of the file. The directory must end at or before this record; a
    // gap between them is accepted.
    if (end.directory_offset > end_pos || end_pos - end.directory_offset < end.directory_size) {
      return fail(invalid_archive("central directory lies outside the archive"));
    }
    return end;
  }
  return fail(invalid_archive("Could not find central directory end"));
}

Result<CentralRecord> read_central_record(const ByteSource& source, std::uint64_t offset,
                                          std::uint64_t directory_end) {
  unsigned char header[kCentralSize];
  // Checked twice: here for the fixed 46 bytes, so that the lengths can be read, and again below
  // once the full record size is known.
  if (offset > directory_end || directory_end - offset < kCentralSize) {
    return fail(invalid_archive("central directory ends inside a header"));
  }
  if (auto read = read_exact(source, offset, header, sizeof header); !read) {
    return fail(read.error());
  }
  if (load_u32(header) != kCentralSignature) {
    return fail(invalid_archive("Invalid central directory header signature"));
  }
  std::size_t name_size = load_u16(header + 28);
  std::size_t extra_size = load_u16(header + 30);
  std::size_t comment_size = load_u16(header + 32);
  std::uint64_t record_size = kCentralSize + name_size + extra_size + comment_size;
  if (directory_end - offset < record_size) {
    return fail(invalid_archive("central directory ends inside a header"));
  }
  // Name and extra field together are at most 128 KiB: bounded by the format.
  std::string name_and_extra(name_size + extra_size, '\0');
  if (auto read =
          read_exact(source, offset + kCentralSize, name_and_extra.data(), name_and_extra.size());
      !read) {
    return fail(read.error());
  }
  // Both views point into `name_and_extra`, which must stay unchanged until the name has been
  // decoded.
  std::string_view raw_name = std::string_view(name_and_extra).substr(0, name_size);
  std::string_view extra = std::string_view(name_and_extra).substr(name_size);

  CentralRecord record;
  record.flags = load_u16(header + 8);
  record.method = load_u16(header + 10);
  record.crc32 = load_u32(header + 16);
  record.compressed_size = load_u32(header + 20);
  record.uncompressed_size = load_u32(header + 24);
  record.local_header_offset = load_u32(header + 42);
  record.record_size = record_size;
  // Noted before any value is replaced, because apply_zip64_field needs to know which of the three
  // the field carries.
  bool wide_uncompressed = record.uncompressed_size == 0xFFFFFFFF;
  bool wide_compressed = record.compressed_size == 0xFFFFFFFF;
  bool wide_offset = record.local_header_offset == 0xFFFFFFFF;
  // A header with a saturated value but no usable ZIP64 field fails the whole record.
  if (wide_uncompressed || wide_compressed || wide_offset) {
    if (auto applied =
            apply_zip64_field(extra, record, wide_uncompressed, wide_compressed, wide_offset);
        !applied) {
      return fail(applied.error());
    }
  }
  auto name = decode_entry_name(raw_name, extra, (record.flags & 0x0800) != 0);
  if (!name) return fail(name.error());
  record.name = std::move(*name);
  return record;
}

Result<std::uint64_t> read_local_data_offset(const ByteSource& source, std::uint64_t offset) {
  unsigned char header[kLocalHeaderSize];
  if (auto read = read_exact(source, offset, header, sizeof header); !read) {
    return fail(read.error());
  }
  auto variable = local_header_variable_size(header);
  if (!variable) return fail(variable.error());
  // For example, a name of 8 bytes and an extra field of 28 put the data 66 bytes after `offset`.
  // The lengths come from the local header because its extra field may differ from the central
  // one.
  return offset + kLocalHeaderSize + *variable;
}

Result<std::uint64_t> local_header_variable_size(const unsigned char* header) {
  if (load_u32(header) != kLocalSignature) {
    return fail(invalid_archive("Invalid local file header"));
  }
  return std::uint64_t{load_u16(header + 26)} + load_u16(header + 28);
}

Status check_entry_can_open(const CentralRecord& record, std::uint64_t archive_size) {
  constexpr std::uint16_t kEncryptedFlag = 0x0001;
  // Encryption is tested first, so an encrypted entry with an unsupported method is reported as
  // needing a password.
  if (record.flags & kEncryptedFlag) return fail(std::string(kPasswordRequired));
  if (!is_supported_method(record.method)) return fail(std::string(kMethodNotSupported));
  // Only the header's start is checked here; one that is cut off by the end of the file fails
  // later in read_exact.
  if (record.local_header_offset >= archive_size) {
    return fail(invalid_archive("local file header lies outside the archive"));
  }
  return {};
}

Status read_central_directory(const ByteSource& source, const DirectoryEnd& end,
                              const std::function<void(CentralRecord&&)>& visit) {
  // Every header takes at least 46 bytes; a count beyond that is a damaged end record, and
  // refusing it here keeps the walk below bounded by the directory's real size.
  if (end.entry_count > end.directory_size / kCentralSize) {
    return fail(invalid_archive("number of entries does not fit the central directory"));
  }
  std::uint64_t offset = end.directory_offset;
  // Cannot wrap for an `end` that came from read_directory_end, which has checked that the
  // directory fits before its end record.
  const std::uint64_t directory_end = end.directory_offset + end.directory_size;
  for (std::uint64_t i = 0; i < end.entry_count; ++i) {
    auto record = read_central_record(source, offset, directory_end);
    if (!record) return fail(record.error());
    // The size is taken before the record is moved into `visit`. When a later header fails,
    // `visit` has already received the earlier ones, so a caller must discard what it collected if
    // the result is a failure.
    offset += record->record_size;
    visit(std::move(*record));
  }
  return {};
}

}  // namespace tarnovek::zip
