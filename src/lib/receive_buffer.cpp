#include "lib/receive_buffer.hpp"

#include <mutex>

namespace qavo {
namespace {

constexpr size_t kSmallestKept = size_t{1} << 20;

std::mutex g_mutex;
std::vector<uint8_t>* g_kept = new std::vector<uint8_t>();  // never destroyed: workers may still return buffers at exit

}  // namespace

std::vector<uint8_t> receive_buffer(size_t size) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard lock(g_mutex);
    if (size >= kSmallestKept && g_kept->capacity() >= size) buffer.swap(*g_kept);
  }
  // Within its capacity: no new memory, only the fill.
  buffer.clear();
  buffer.resize(size);
  return buffer;
}

void keep_receive_buffer(std::vector<uint8_t>&& buffer) {
  const size_t capacity = buffer.capacity();
  if (capacity < kSmallestKept || capacity > kKeptReceiveBytes) return;
  std::vector<uint8_t> dropped;  // the smaller one kept so far, freed outside the lock
  {
    std::lock_guard lock(g_mutex);
    if (g_kept->capacity() >= capacity) return;  // `buffer` is freed by its owner
    dropped.swap(*g_kept);
    g_kept->swap(buffer);
  }
}

void warm_receive_buffer() {
  {
    std::lock_guard lock(g_mutex);
    if (g_kept->capacity() >= kKeptReceiveBytes) return;
  }
  std::vector<uint8_t> buffer(kKeptReceiveBytes);  // zero-filled: every page touched
  keep_receive_buffer(std::move(buffer));
}

size_t kept_receive_capacity() {
  std::lock_guard lock(g_mutex);
  return g_kept->capacity();
}

}  // namespace qavo
