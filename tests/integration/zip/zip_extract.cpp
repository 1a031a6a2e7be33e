// Test helper: unpacks an archive with the reader the way the install does (entries in
// order, folders created, each file written through an 8 KiB buffer), so that the result can
// be compared with what other unpackers make of the same archive.
//
// Usage: zip_extract ARCHIVE DEST. Prints "skipped: NAME" for each entry with an unsafe name.
// Exit 0 on success; 2 and "open: TEXT" when the archive cannot be read; 3 and
// "entry NAME: TEXT" when an entry fails.
//
// Before unpacking, the central directory is also read from the archive's tail alone, as a
// download fetches it (first a few bytes, then more from where the parser asks): a different
// verdict or other records than from the file print "tail: …" and exit 4.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "zip/archive_tail.h"
#include "zip/zip_archive.h"
#include "zip/zip_records.h"

namespace {

using tarnovek::platform::create_folders;
using tarnovek::platform::InputFile;
using tarnovek::platform::OutputFile;

std::string target(const std::string& dest, std::string relative) {
  for (char& c : relative) {
    if (c == '\\') c = '/';  // both separate parts, as on Windows
  }
  return dest + "/" + relative;
}

tarnovek::Status unpack(tarnovek::zip::ZipEntryReader& entry, const std::string& path) {
  if (entry.is_directory()) return create_folders(path);
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    if (auto made = create_folders(path.substr(0, slash)); !made) return made;
  }
  auto file = OutputFile::create(path);
  if (!file) return tarnovek::fail(file.error());
  char buffer[8192];
  for (;;) {
    auto got = entry.read(buffer, sizeof buffer);
    if (!got) return tarnovek::fail(got.error());
    if (*got == 0) break;
    if (auto written = file->write(buffer, *got); !written) return written;
  }
  return file->close();
}

// "entries: N" or the failure text, from the tail grown as the parser asks.
std::string verdict_from_tail(const std::vector<std::uint8_t>& archive, std::size_t first_tail) {
  std::uint64_t offset = archive.size() - std::min(first_tail, archive.size());
  for (;;) {
    std::span<const std::uint8_t> tail(archive.data() + offset, archive.size() - offset);
    auto parse = tarnovek::zip::parse_archive_tail(tail, offset, archive.size());
    if (!parse) return parse.error();
    if (parse->directory) return "entries: " + std::to_string(parse->directory->records.size());
    if (parse->need_from >= offset) return "no progress";
    offset = parse->need_from;
  }
}

// The same verdict from the whole file.
std::string verdict_from_file(const InputFile& file, std::uint64_t size) {
  tarnovek::zip::FileSource source(file);
  auto end = tarnovek::zip::read_directory_end(source, size);
  if (!end) return end.error();
  std::size_t count = 0;
  auto read = tarnovek::zip::read_central_directory(
      source, *end, [&count](tarnovek::zip::CentralRecord&&) { ++count; });
  if (!read) return read.error();
  return "entries: " + std::to_string(count);
}

bool tail_agrees(const char* path) {
  auto file = InputFile::open(path);
  if (!file) return true;
  auto bytes = tarnovek::platform::read_whole_file(path);
  if (!bytes) return true;
  std::vector<std::uint8_t> archive(bytes->begin(), bytes->end());
  std::string expected = verdict_from_file(*file, archive.size());
  for (std::size_t first_tail : {std::size_t{22}, std::size_t{1000}, std::size_t{65557}}) {
    std::string got = verdict_from_tail(archive, first_tail);
    if (got != expected) {
      std::printf("tail: from the last %zu bytes: %s; from the file: %s\n", first_tail, got.c_str(),
                  expected.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_extract ARCHIVE DEST\n");
    return 64;
  }
  if (!tail_agrees(argv[1])) return 4;
  auto input = InputFile::open(argv[1]);
  if (!input) {
    std::printf("open: %s\n", input.error().c_str());
    return 2;
  }
  auto archive = tarnovek::zip::ZipArchive::open(std::move(*input));
  if (!archive) {
    std::printf("open: %s\n", archive.error().c_str());
    return 2;
  }
  std::string dest = argv[2];
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) {
      std::printf("entry %zu: %s\n", i, entry.error().c_str());
      return 3;
    }
    auto relative = entry->safe_relative_path();
    if (!relative) {
      std::printf("skipped: %s\n", entry->name().c_str());
      continue;
    }
    if (auto done = unpack(*entry, target(dest, *relative)); !done) {
      std::printf("entry %s: %s\n", entry->name().c_str(), done.error().c_str());
      return 3;
    }
  }
  return 0;
}
