#include "common/random.h"

#include <openssl/rand.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

namespace quorlin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Counts the forks of this process; a child sees a number its blocks were not
// filled under.
std::atomic<uint64_t> fork_count{0};

// Bytes of the system's random generator, drawn a block at a time: a new
// visitor's session id per request would otherwise cost one call into the
// generator (its locks and reseed checks) for 16 bytes. Each thread keeps its
// own block and hands each byte out once; a child made by fork draws a fresh
// block instead of repeating its parent's. One per thread, never shared.
class TRandomBlock {
 public:
  // False when the generator failed; `out` is then unchanged.
  bool Take(unsigned char* out, size_t count) {
    const uint64_t forks = fork_count.load(std::memory_order_relaxed);
    if (used_ + count > bytes_.size() || forks != filled_at_fork_) {
      if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) return false;
      used_ = 0;
      filled_at_fork_ = forks;
    }
    std::memcpy(out, bytes_.data() + used_, count);
    std::memset(bytes_.data() + used_, 0, count);  // handed out once, not kept
    used_ += count;
    return true;
  }

 private:
  std::array<unsigned char, 4096> bytes_{};
  size_t used_ = sizeof bytes_;  // empty until first used
  uint64_t filled_at_fork_ = 0;
};

bool TakeRandomBytes(unsigned char* out, size_t count) {
  static const bool fork_watched = [] {
    return pthread_atfork(nullptr, nullptr,
                          [] { fork_count.fetch_add(1, std::memory_order_relaxed); }) == 0;
  }();
  if (!fork_watched) return RAND_bytes(out, static_cast<int>(count)) == 1;
  thread_local TRandomBlock block;
  return block.Take(out, count);
}

}  // namespace

std::string TTool::GetGUID() {
  unsigned char bytes[16];
  if (!TakeRandomBytes(bytes, sizeof bytes)) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(RandomBelow(256));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(32);
  for (unsigned char b : bytes) {
    text += kUpperHex[b >> 4];
    text += kUpperHex[b & 0x0F];
  }
  return text;
}

uint32_t RandomBelow(uint32_t bound) {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace quorlin
