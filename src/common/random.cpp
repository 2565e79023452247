#include "common/random.h"

#include <openssl/rand.h>

#include <mutex>
#include <random>

namespace quorlin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

std::string TTool::GetGUID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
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
