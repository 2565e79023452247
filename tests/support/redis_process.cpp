/*
 * Runs a redis-server child that can be stopped and started again on one port. The port is picked
 * once in the constructor and kept, so clients can reconnect to the same address after a restart.
 * Start forks and then polls the port; Stop reaps the child and resets pid_, which must happen
 * before another Start, because Start overwrites pid_.
 */
#include "support/redis_process.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {

TRedisProcess::TRedisProcess(std::string password)
    : password_(std::move(password)), port_(FindFreePort()) {
  Start();
}

TRedisProcess::~TRedisProcess() {
  Stop();
}

void TRedisProcess::Start() {
  const std::string port = std::to_string(port_);
  const std::string dir = dir_.path();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The empty --save value turns snapshots off, and together with --appendonly no this means a
    // restarted server comes up without the earlier data.
    std::vector<const char*> argv = {
        "redis-server", "--port", port.c_str(), "--bind",    "127.0.0.1", "--save",   "",
        "--appendonly", "no",     "--dir",      dir.c_str(), "--logfile", "redis.log"};
    if (!password_.empty()) {
      argv.push_back("--requirepass");
      argv.push_back(password_.c_str());
    }
    // The terminating null must come after the optional password arguments, since exec stops
    // reading at it.
    argv.push_back(nullptr);
    ::execvp("redis-server", const_cast<char* const*>(argv.data()));
    ::execv("/usr/bin/redis-server", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PortAccepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Needed when the constructor called Start: its exception would skip the destructor and
      // leave the child running.
      Stop();
      throw std::runtime_error("redis-server did not listen on port " + port + ":\n" +
                               dir_.Read("redis.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TRedisProcess::Stop() {
  if (pid_ <= 0) return;
  TerminateChild(pid_);
  pid_ = -1;
}

}  // namespace quorlin::testing
