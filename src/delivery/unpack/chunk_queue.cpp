/*
 * Recycles a fixed set of buffers between filling and draining threads: acquire, submit, next and
 * release take a chunk round, and one mutex guards both lists and the flags.
 */
#include "delivery/unpack/chunk_queue.h"

namespace tarnovek::install {

ChunkQueue::ChunkQueue(std::size_t count, std::size_t chunk_size) : storage_(count) {
  for (Chunk& chunk : storage_) {
    chunk.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_size);
    chunk.capacity = chunk_size;
    free_.push_back(&chunk);
  }
}

Chunk* ChunkQueue::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return abandoned_ || !free_.empty(); });
  // Abandoning wins even when chunks are free.
  if (abandoned_) return nullptr;
  Chunk* chunk = free_.back();
  free_.pop_back();
  chunk->size = 0;
  return chunk;
}

void ChunkQueue::submit(Chunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(chunk);
  }
  // Both waits share changed_, so waking just one thread could pick one whose condition still
  // fails.
  changed_.notify_all();
}

void ChunkQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

Chunk* ChunkQueue::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_ || !filled_.empty(); });
  // Filled chunks outlast finish: with two queued, two more calls return them and the third
  // returns null.
  if (filled_.empty()) return nullptr;
  Chunk* chunk = filled_.front();
  filled_.pop_front();
  return chunk;
}

void ChunkQueue::release(Chunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(chunk);
  }
  changed_.notify_all();
}

void ChunkQueue::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

}  // namespace tarnovek::install
