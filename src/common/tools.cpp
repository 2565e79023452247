#include "common/tools.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <random>

namespace quorlin {

namespace {

// Replaces every `from` by `to`, left to right in one pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string TTool::PathFmt(std::string_view path) {
  std::string s = ReplaceAll(path, "\\\\", "/");
  s = ReplaceAll(s, "//", "/");
  return ReplaceAll(s, "\\", "/");
}

std::string TTool::UrlFmt(std::string_view url) {
  std::string s = ReplaceAll(url, "\\\\", "/");
  s = ReplaceAll(s, "//", "/");
  return ReplaceAll(s, "\\", "/");
}

std::string TTool::GetGUID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(RandomBelow(256));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

std::string AppPath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  path.erase(path.find_last_of('/') + 1);
  return path;
}

uint32_t RandomBelow(uint32_t bound) {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace quorlin
