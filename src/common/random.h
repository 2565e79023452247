// Random values: GUID text from the operating system's source (drawn in
// blocks of a thread's own, see random.cpp), and the process-wide
// pseudo-random source for values that need not be secret.
//
// Safe from any thread: the process-wide source is seeded once and guarded by
// a lock.
#pragma once

#include <cstdint>
#include <string>

namespace quorlin {

namespace TTool {
// 32 upper-case hex digits of a random version-4 GUID.
std::string GetGUID();
}  // namespace TTool

// The process-wide random source: a uniform integer in [0, bound).
uint32_t RandomBelow(uint32_t bound);

}  // namespace quorlin
