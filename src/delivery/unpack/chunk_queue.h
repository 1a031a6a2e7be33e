// A bounded queue of fixed buffers between the thread that fetches an archive's bytes and the
// thread that decodes them: the fetcher fills a free buffer and hands it over, the decoder
// gives it back when done. A fixed number of buffers keeps memory flat whatever the archive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnovek::install {

struct Chunk {
  std::size_t range = 0;     // which range of the plan
  std::uint64_t offset = 0;  // archive offset of bytes[0]
  std::size_t size = 0;      // bytes filled
  std::size_t capacity = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
};

class ChunkQueue {
 public:
  ChunkQueue(std::size_t count, std::size_t chunk_size);

  // Fetcher: a free buffer, waiting for one; nullptr once the decoder gave up.
  Chunk* acquire();
  void submit(Chunk* chunk);
  // Fetcher: nothing more will come.
  void finish();

  // Decoder: the next filled buffer, waiting for it; nullptr at the end.
  Chunk* next();
  void release(Chunk* chunk);
  // Decoder: stops taking buffers; a waiting fetcher wakes up with nullptr.
  void abandon();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chunk> storage_;
  std::vector<Chunk*> free_;
  std::deque<Chunk*> filled_;
  bool finished_ = false;
  bool abandoned_ = false;
};

}  // namespace tarnovek::install
