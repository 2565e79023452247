// Runs nginx for integration tests: one process (no master, no daemon) with a
// configuration of the test's own server blocks in a temporary folder, its
// logs and temporary files there too, on a free port of 127.0.0.1. Waits until
// the port accepts connections; the destructor stops the process and removes
// the folder. nginx is looked up in PATH, then in /usr/sbin.
//
// One object per server; not shareable between threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace quorlin::testing {

class TNginxProcess {
 public:
  // `servers` returns the server blocks of the http block for the port chosen
  // and the folder (ending with "/"), into which the test may write the files
  // the servers need before they start. Throws std::runtime_error (with the
  // error log) when nginx does not start.
  explicit TNginxProcess(
      const std::function<std::string(const TempDir& dir, uint16_t port)>& servers);
  ~TNginxProcess();
  TNginxProcess(const TNginxProcess&) = delete;
  TNginxProcess& operator=(const TNginxProcess&) = delete;

  uint16_t port() const { return port_; }
  std::string dir() const { return dir_.path(); }
  std::string ErrorLog() const { return dir_.Read("error.log"); }

 private:
  void Stop();

  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorlin::testing
