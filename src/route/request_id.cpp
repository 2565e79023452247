/*
 * Takes over the id a request brings if it passes the length and character test, and otherwise
 * joins a random process prefix to the next value of a counter shared by all threads.
 */
#include "route/request_id.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>

#include "http/request.h"

namespace quorlin {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Eight hexadecimal digits drawn once per process.
const std::string& ProcessPrefix() {
  static const std::string prefix = [] {
    std::random_device random;
    uint32_t bits = random();
    std::string text(8, '0');
    // Each digit takes four bits, so eight digits use up exactly the 32 bits drawn.
    for (char& digit : text) {
      digit = kHex[bits & 0xF];
      bits >>= 4;
    }
    return text;
  }();
  return prefix;
}

}  // namespace

bool IsSaneRequestId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRequestIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

std::string NewRequestId() {
  static std::atomic<uint64_t> counter{0};
  // Relaxed order is enough: fetch_add alone gives each caller a different number, and no other
  // data is published through the counter.
  uint64_t number = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  char digits[16];
  size_t length = 0;
  // Digits come out lowest first, at most 16 for 64 bits: 26 gives "a" then "1", which the loop
  // below appends in reverse as "1a".
  do {
    digits[length++] = kHex[number & 0xF];
    number >>= 4;
  } while (number != 0);
  std::string id = ProcessPrefix();
  id.reserve(id.size() + 1 + length);
  id += '-';
  while (length > 0) id += digits[--length];
  return id;
}

std::string RequestIdOf(const TRequest& request) {
  std::string given = request.GetFieldByName("X-Request-Id");
  return IsSaneRequestId(given) ? given : NewRequestId();
}

}  // namespace quorlin
