// The whole reader on arbitrary files: open, then every entry opened and read to its end (or
// its failure), then the first entry again (the directory cursor going back). The bytes are
// written to a memory-backed file so that the reader sees a real file descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "zip/zip_archive.h"

namespace {

int memory_file() {
  static int fd = memfd_create("zip_reader_fuzz", MFD_CLOEXEC);
  return fd;
}

void read_entry(tarnovek::zip::ZipArchive& archive, std::size_t index, std::size_t& budget) {
  auto entry = archive.open_entry(index);
  if (!entry) return;
  (void)entry->safe_relative_path();
  (void)entry->is_directory();
  char buffer[8192];
  while (budget > 0) {
    auto got = entry->read(buffer, sizeof buffer);
    if (!got || *got == 0) return;
    budget -= std::min(budget, *got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto file = tarnovek::platform::InputFile::open("/proc/self/fd/" + std::to_string(fd));
  if (!file) return 0;
  auto archive = tarnovek::zip::ZipArchive::open(std::move(*file));
  if (!archive) return 0;
  std::size_t budget = 4 << 20;  // hostile sizes may expand a few bytes a long way
  for (std::size_t i = 0; i < archive->entry_count() && budget > 0; ++i) {
    read_entry(*archive, i, budget);
  }
  if (archive->entry_count() > 0) read_entry(*archive, 0, budget);
  return 0;
}
