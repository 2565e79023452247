// Runs the real `quorlin` executable for integration tests: copies the shipped
// site/ into a temporary resource base, points its configuration at a free port
// (and lets the test change more settings), starts
// `quorlin --service --base <copy>` with its log folder inside that base, and
// waits until the server answers HTTP. The destructor stops it (SIGTERM, then
// SIGKILL when it hangs) and removes the copy.
//
// The site is found through QUORLIN_SOURCE_DIR, the executable through
// QUORLIN_BINARY_DIR or else as the build folder above the test program.
// One object per server; not shareable between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace quorlin::testing {

// Copies the shipped site/ (found through QUORLIN_SOURCE_DIR) into `base`.
void CopyShippedSite(const TempDir& base);

// Parses the config.json under `base`, lets `edit` change it and writes it back.
void EditSiteConfig(const TempDir& base, const std::function<void(TJsonValue& config)>& edit);

// Sends SIGTERM to the child `pid`, waits up to `grace` for it to end, then
// kills it; returns its raw wait status.
int TerminateChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

class TServerProcess {
 public:
  struct TOptions {
    // Changes the parsed config.json before the server starts (Server.Port is
    // already set to the chosen port).
    std::function<void(TJsonValue& config)> edit_config;
    // Changes files of the copied site before the server starts (gets the base).
    std::function<void(const TempDir& base)> prepare_site;
    // Variables added to the server's environment; called after prepare_site,
    // when the server's output file (base + "output.txt") already exists.
    std::function<std::vector<std::pair<std::string, std::string>>(const TempDir& base)>
        environment;
    // False: the constructor returns once the process runs, without waiting
    // for HTTP answers (for servers that are expected to fail, or tests that
    // watch the start themselves).
    bool wait_until_answering = true;
    std::chrono::milliseconds start_timeout{std::chrono::seconds(20)};
    // The server program; blank: "quorlin" in the build folder.
    std::string executable;
    // The front end it runs; "--console" also makes its standard input a pipe
    // that Input writes to (closed by Stop, which the prompt takes as "q:").
    std::string front_end = "--service";
  };

  // Throws std::runtime_error (with the process output) when the server does
  // not answer within the start timeout.
  explicit TServerProcess(TOptions options);
  TServerProcess();
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  uint16_t port() const { return port_; }
  // The resource base (the site copy), ending with "/".
  std::string base() const { return base_.path(); }
  pid_t pid() const { return pid_; }

  // Writes `text` to the console's standard input; false when it cannot.
  bool Input(std::string_view text);
  // Closes the console's standard input (end of input).
  void CloseInput();
  // Waits until the output holds `text` after its first `from` bytes; true
  // when it did within `timeout`.
  bool WaitForOutput(std::string_view text, size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Sends SIGTERM and waits; returns the exit status (or 128 + signal).
  int Stop();
  // Waits for the process to end by itself; its exit status, or nullopt when
  // it still runs after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Today's log file of the server ("" when none yet).
  std::string LogText() const;
  // Standard output and error of the process so far.
  std::string Output() const;

 private:
  TempDir base_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int input_fd_ = -1;
};

}  // namespace quorlin::testing
