// Runs a redis-server of a test's own (in memory, no persistence) on a free
// port of 127.0.0.1, for tests that restart the server or need a password,
// which the shared test server (QUORLIN_TEST_REDIS_*) must not do. Start
// waits until the port accepts connections; Stop ends the process; the
// destructor stops it and removes its folder. redis-server is looked up in
// PATH, then in /usr/bin.
//
// One object per server; not shareable between threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace quorlin::testing {

class TRedisProcess {
 public:
  // Starts at once; `password` (when not empty) is required from clients.
  // Throws std::runtime_error when the server does not start.
  explicit TRedisProcess(std::string password = {});
  ~TRedisProcess();
  TRedisProcess(const TRedisProcess&) = delete;
  TRedisProcess& operator=(const TRedisProcess&) = delete;

  uint16_t port() const { return port_; }
  // Starts again on the same port (after Stop).
  void Start();
  void Stop();

 private:
  TempDir dir_;
  std::string password_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorlin::testing
