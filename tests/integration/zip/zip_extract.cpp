// Test helper: unpacks an archive with the reader the way the install does (entries in
// order, folders created, each file written through an 8 KiB buffer), so that the result can
// be compared with what other unpackers make of the same archive.
//
// Usage: zip_extract ARCHIVE DEST. Prints "skipped: NAME" for each entry with an unsafe name.
// Exit 0 on success; 2 and "open: TEXT" when the archive cannot be read; 3 and
// "entry NAME: TEXT" when an entry fails.
#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "zip/zip_archive.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_extract ARCHIVE DEST\n");
    return 64;
  }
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
