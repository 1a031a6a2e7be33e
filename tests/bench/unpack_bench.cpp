// Unpacking benchmark program.
//
//   unpack_bench unpack ARCHIVE DEST   the install's loop: each entry in order, folders
//                                      created, each file written through one 256 KiB buffer
//   unpack_bench decode ARCHIVE        decodes every entry into memory and throws the bytes
//                                      away: the decoders' own speed, without the disk
//
// Prints seconds and MB/s of decompressed output; exits 1 with the reader's text on failure.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "zip/zip_archive.h"

namespace {

using tarnovek::Status;
using tarnovek::platform::create_folders;
using tarnovek::platform::InputFile;
using tarnovek::platform::OutputFile;

// The install's copy buffer size; one buffer for the whole run, as the install has.
constexpr std::size_t kCopyBuffer = 256 * 1024;
char copy_buffer[kCopyBuffer];

Status write_entry(tarnovek::zip::ZipEntryReader& entry, const std::string& path,
                   std::uint64_t& bytes) {
  if (entry.is_directory()) return create_folders(path);
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    if (auto made = create_folders(path.substr(0, slash)); !made) return made;
  }
  auto file = OutputFile::create(path);
  if (!file) return tarnovek::fail(file.error());
  for (;;) {
    auto got = entry.read(copy_buffer, sizeof copy_buffer);
    if (!got) return tarnovek::fail(got.error());
    if (*got == 0) break;
    bytes += *got;
    if (auto written = file->write(copy_buffer, *got); !written) return written;
  }
  return file->close();
}

Status decode_entry(tarnovek::zip::ZipEntryReader& entry, std::uint64_t& bytes) {
  for (;;) {
    auto got = entry.read(copy_buffer, sizeof copy_buffer);
    if (!got) return tarnovek::fail(got.error());
    if (*got == 0) return {};
    bytes += *got;
  }
}

Status run(std::string_view mode, const char* archive_path, const char* dest,
           std::uint64_t& bytes) {
  auto input = InputFile::open(archive_path);
  if (!input) return tarnovek::fail(input.error());
  auto archive = tarnovek::zip::ZipArchive::open(std::move(*input));
  if (!archive) return tarnovek::fail(archive.error());
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return tarnovek::fail(entry.error());
    auto relative = entry->safe_relative_path();
    if (!relative) continue;
    Status done = mode == "unpack" ? write_entry(*entry, std::string(dest) + "/" + *relative, bytes)
                                   : decode_entry(*entry, bytes);
    if (!done) return done;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (!((mode == "unpack" && argc == 4) || (mode == "decode" && argc == 3))) {
    std::fprintf(stderr, "usage: unpack_bench unpack ARCHIVE DEST | decode ARCHIVE\n");
    return 64;
  }
  auto start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  Status done = run(mode, argv[2], argc == 4 ? argv[3] : "", bytes);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  double megabytes = static_cast<double>(bytes) / 1e6;
  std::printf("%s %.3f s, %.1f MB, %.1f MB/s\n", mode.data(), seconds, megabytes,
              megabytes / seconds);
  return 0;
}
