/*
 * Prepares a private copy of the site, runs the server on it as a child process and lets a test
 * talk to it, watch it and end it. Setup order matters: copy, port, configuration edits, site
 * edits, environment, then fork, so each callback sees the results of the steps before it. Output
 * is exchanged through a file that is read afresh on each call, and console input through a pipe.
 * A positive pid_ marks a child not yet reaped; Stop and WaitForExit both reap it and reset the
 * field, so its exit status is delivered only once.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/datetime.h"
#include "common/files.h"
#include "support/http_client.h"

namespace quorlin::testing {

namespace {

std::string EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set");
  }
  return value;
}

// The build folder: QUORLIN_BINARY_DIR, else the nearest folder above this
// test program that holds a CMakeCache.txt.
std::string BinaryDir() {
  const char* value = std::getenv("QUORLIN_BINARY_DIR");
  if (value != nullptr && *value != '\0') return value;
  // Starts from the real path of the running program, so the working directory does not matter.
  // For /b/tests/unit/t it checks /b/tests/unit, /b/tests and /b; the root folder itself is not
  // checked.
  for (auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
       dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt")) return dir.string();
  }
  throw std::runtime_error("QUORLIN_BINARY_DIR is not set and no build folder was found");
}

// Points Server.Port of the config.json at `port` and applies the test's edits.
void WriteConfig(const TempDir& base, uint16_t port,
                 const std::function<void(TJsonValue&)>& edit_config) {
  // The test's edit runs after the port is set and could replace it, but port() and the readiness
  // poll keep using the port chosen here, so edits should leave Server.Port alone.
  EditSiteConfig(base, [&](TJsonValue& config) {
    TJsonValue* server = config.Find("Server");
    if (server == nullptr) server = config.Add("Server", TJsonValue::Object());
    if (TJsonValue* old_port = server->Find("Port")) {
      *old_port = TJsonValue::String(std::to_string(port));
    } else {
      server->Add("Port", TJsonValue::String(std::to_string(port)));
    }
    if (edit_config) edit_config(config);
  });
}

// Any HTTP reply counts, whatever its status, because a site may answer "/" with an error and
// still be up.
bool Answers(uint16_t port) {
  try {
    return Fetch(port, "GET", "/").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Follows the shell convention: exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

void CopyShippedSite(const TempDir& base) {
  const std::string site = EnvironmentPath("QUORLIN_SOURCE_DIR") + "/site";
  // Without an overwrite option the copy throws if a file already exists at the destination, so
  // `base` should not yet hold files of the same names.
  std::filesystem::copy(site, base.path(), std::filesystem::copy_options::recursive);
}

void EditSiteConfig(const TempDir& base, const std::function<void(TJsonValue& config)>& edit) {
  TJsonValue config;
  std::string error;
  // `error` can be empty in the message when the text parsed but its top level is not an object.
  if (!ParseJson(base.Read("Resources/config.json"), config, &error) || !config.IsObject()) {
    throw std::runtime_error("site config.json: " + error);
  }
  edit(config);
  base.Write("Resources/config.json", config.ToJson());
}

TServerProcess::TServerProcess(TOptions options) {
  const std::string binary =
      options.executable.empty() ? BinaryDir() + "/quorlin" : options.executable;
  CopyShippedSite(base_);
  port_ = FindFreePort();
  WriteConfig(base_, port_, options.edit_config);
  // Runs after the configuration is written, so it can also alter the final config.json.
  if (options.prepare_site) options.prepare_site(base_);

  const std::string log_dir = base() + "Log/";
  const std::string output = base() + "output.txt";
  // Created before the environment callback, which may refer to it; it also lets Output() find a
  // file before the child has opened it.
  base_.Write("output.txt", "");
  std::vector<std::pair<std::string, std::string>> environment;
  if (options.environment) environment = options.environment(base_);
  const bool console = options.front_end == "--console";
  int input_pipe[2] = {-1, -1};
  // O_CLOEXEC closes the child's copies of both pipe ends at exec. Otherwise the server would hold
  // the write end of its own input and never see end of input; the copy that dup2 makes on
  // STDIN_FILENO does not inherit the flag and stays open.
  if (console && ::pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A console that has ended must fail the test's next Input, not kill the test.
  if (console) ::signal(SIGPIPE, SIG_IGN);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (console) ::dup2(input_pipe[0], STDIN_FILENO);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::setenv("QUORLIN_LOG_DIR", log_dir.c_str(), 1);
    // Set after QUORLIN_LOG_DIR, so a test can override it, and only in the child, so the test's
    // own environment stays unchanged.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string base_dir = base();
    std::vector<char*> argv = {
        const_cast<char*>(binary.c_str()), const_cast<char*>(options.front_end.c_str()),
        const_cast<char*>("--base"), const_cast<char*>(base_dir.c_str()), nullptr};
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  // With the parent's read end closed, writing to a console that has ended fails with EPIPE
  // instead of filling a pipe that nobody reads.
  if (console) {
    ::close(input_pipe[0]);
    input_fd_ = input_pipe[1];
  }

  if (!options.wait_until_answering) return;
  const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
  while (!Answers(port_)) {
    int status = 0;
    // This call reaps the child, so pid_ must be reset: the system may give the number to another
    // process, which a later Stop would signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("quorlin exited with " + std::to_string(ExitStatus(status)) + ":\n" +
                               Output());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("quorlin did not answer on port " + std::to_string(port_) + ":\n" +
                               Output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TServerProcess::TServerProcess() : TServerProcess(TOptions{}) {}

// waitpid returns 0 while the child runs, so the loop ends as soon as it is reaped, or on an
// error, which leaves the status 0. After SIGKILL the wait may block, because that signal cannot
// be caught or ignored.
int TerminateChild(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TServerProcess::~TServerProcess() {
  Stop();
}

bool TServerProcess::Input(std::string_view text) {
  return input_fd_ >= 0 && WriteAll(input_fd_, text);
}

void TServerProcess::CloseInput() {
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

// To wait for new text only, pass the size of an earlier Output() as `from`. The text is checked
// before the deadline, so even a zero timeout gets one look.
bool TServerProcess::WaitForOutput(std::string_view text, size_t from,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string output = Output();
    if (output.size() >= from && output.find(text, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Input is closed first, so a console also sees its end of input. Returns 0 when there is no child
// left to reap, even if WaitForExit reported another status before.
int TServerProcess::Stop() {
  CloseInput();
  if (pid_ <= 0) return 0;
  const int status = TerminateChild(pid_);
  pid_ = -1;
  return ExitStatus(status);
}

// On timeout pid_ is kept, so the test can wait again or call Stop; nullopt also comes back when
// the child was already reaped.
std::optional<int> TServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return ExitStatus(status);
}

// The name is built from the local date at the time of the call, so after midnight this looks for
// the new day's file.
std::string TServerProcess::LogText() const {
  return base_.Read("Log/Log_" + FormatLocal(Now(), "%Y%m%d") + ".txt");
}

std::string TServerProcess::Output() const {
  return base_.Read("output.txt");
}

}  // namespace quorlin::testing
