// The service host with the real executable: installing and removing the
// systemd unit (into a unit folder of the test's own, so systemctl is not run),
// readiness messages on a notify socket the test listens on, the stop on
// SIGTERM while clients are busy, and log lines on the journal stream.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/random.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TServerProcess;
using TEnvironment = std::vector<std::pair<std::string, std::string>>;

std::string Executable() {
  const char* dir = std::getenv("QUORLIN_BINARY_DIR");
  return std::string(dir != nullptr ? dir : QUORLIN_BUILD_DIR) + "/quorlin";
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

struct TRunResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program without a shell, with `environment` added, in `folder` (when
// not empty); `as_nobody` drops to the unprivileged user first.
TRunResult RunProgram(const std::vector<std::string>& argv, const TEnvironment& environment = {},
                      const std::string& folder = {}, bool as_nobody = false) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // Only what the test gives: none of these may come from the test's own environment.
    for (const char* name :
         {"QUORLIN_LOG_DIR", "QUORLIN_CONFIG_KEY", "NOTIFY_SOCKET", "JOURNAL_STREAM"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    if (as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  TRunResult result;
  char chunk[4096];
  ssize_t received;
  while ((received = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0 ||
         (received < 0 && errno == EINTR)) {
    if (received > 0) result.output.append(chunk, static_cast<size_t>(received));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Copies the shipped site to `base` and applies `edit` to its config.json.
void WriteSite(const std::string& base, const std::function<void(TJsonValue&)>& edit = {}) {
  const char* source = std::getenv("QUORLIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QUORLIN_SOURCE_DIR is not set";
  fs::create_directories(base);
  fs::copy(std::string(source) + "/site", base, fs::copy_options::recursive);
  const std::string config_path = base + "/Resources/config.json";
  std::ifstream in(config_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TJsonValue config;
  ASSERT_TRUE(ParseJson(text, config));
  if (edit) edit(config);
  std::ofstream(config_path, std::ios::trunc) << config.ToJson();
}

// Sets members of the WinService object.
std::function<void(TJsonValue&)> WinService(std::vector<std::pair<std::string, std::string>> set) {
  return [set = std::move(set)](TJsonValue& config) {
    TJsonValue* service = config.Find("WinService");
    for (const auto& [name, value] : set) *service->Find(name) = TJsonValue::String(value);
  };
}

// Enciphers base/Resources/config.json in place (DES-ECB, hexadecimal text)
// with the openssl tool.
void EncipherConfig(const std::string& base, const std::string& key) {
  const std::string plain = base + "Resources/config.json";
  const std::string cipher = base + "Resources/config.bin";
  std::string key_hex;
  char digits[3];
  for (size_t i = 0; i < 8; ++i) {
    std::snprintf(digits, sizeof digits, "%02x",
                  i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    key_hex += digits;
  }
  const TRunResult result =
      RunProgram({"openssl", "enc", "-des-ecb", "-K", key_hex, "-provider", "legacy", "-provider",
                  "default", "-in", plain, "-out", cipher});
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(cipher, std::ios::binary);
  std::string hex;
  for (char c; in.get(c);) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    hex += digits;
  }
  std::ofstream(plain, std::ios::trunc) << hex;
}

mode_t FileMode(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// A folder with a copy of the site and a unit folder, plus the commands.
class ServiceInstallTest : public ::testing::Test {
 protected:
  TRunResult Quorlin(const std::string& command, TEnvironment environment = {},
                     bool as_nobody = false) {
    environment.emplace_back("QUORLIN_UNIT_DIR", units_);
    environment.emplace_back("QUORLIN_LOG_DIR", root_.path() + "log");
    return RunProgram({Executable(), command, "--base", base_}, environment, {}, as_nobody);
  }

  TempDir root_;
  const std::string base_ = root_.path() + "site/";
  const std::string units_ = root_.path() + "units/";
};

// The unit names the executable and base given (a relative base made
// absolute; blanks, "%" and "$" in paths survive the unit file syntax, which
// systemd-analyze proves for the executable: it must find it), and the
// service manager's own checker accepts it without a warning.
TEST_F(ServiceInstallTest, UnitRunsThisProgramOnTheBaseAndPassesVerification) {
  const std::string bin_dir = root_.path() + "bin dir %i $HOME/";
  const std::string executable = bin_dir + "quorlin";
  fs::create_directories(bin_dir);
  fs::copy_file(Executable(), executable);
  WriteSite(root_.path() + "my site $x/",
            WinService({{"Name", "quorlin-test"}, {"DisplayName", "Quorlin 100% test"}}));

  const TEnvironment environment = {{"QUORLIN_UNIT_DIR", units_}};
  const bool account_existed = ::getpwnam("quorlin") != nullptr;
  const TRunResult install = RunProgram({executable, "--install-service", "--base", "my site $x"},
                                        environment, root_.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string unit_path = units_ + "quorlin-test.service";
  const std::string unit = root_.Read("units/quorlin-test.service");
  EXPECT_TRUE(Contains(unit, "\nExecStart=\"" + root_.path() + "bin dir %%i $HOME/quorlin\"" +
                                 " --service --base \"" + root_.path() + "my site $$x/\"\n"))
      << unit;
  EXPECT_TRUE(Contains(unit, "\nDescription=Quorlin 100%% test\n")) << unit;
  EXPECT_TRUE(Contains(unit, "\nType=notify\n")) << unit;
  EXPECT_TRUE(Contains(unit, "\nRestart=on-failure\n")) << unit;
  // Never root; a package (QUORLIN_UNIT_DIR) makes the account itself.
  EXPECT_TRUE(Contains(unit, "\nUser=quorlin\nGroup=quorlin\n")) << unit;
  EXPECT_TRUE(Contains(unit, "\nLimitNOFILE=65536\n")) << unit;
  EXPECT_EQ(::getpwnam("quorlin") != nullptr, account_existed) << "no account made for a package";
  EXPECT_TRUE(Contains(unit, "\nReadWritePaths=\"" + root_.path() + "my site $x/\" \"" +
                                 root_.path() + "bin dir %%i $HOME/Log/\"\n"))
      << unit;
  EXPECT_TRUE(fs::is_directory(bin_dir + "Log"));  // writable only if it exists at start
  EXPECT_FALSE(Contains(unit, "LoadCredential")) << unit;

  const TRunResult verify = RunProgram({"systemd-analyze", "verify", "--man=no", unit_path});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, "") << unit;

  const TRunResult uninstall = RunProgram(
      {executable, "--uninstall-service", "--base", "my site $x"}, environment, root_.path());
  EXPECT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(unit_path));
}

// The password of an enciphered config.json goes into a root-only key file
// that the unit hands over as a credential, never into the unit itself; the
// service reads it from there.
TEST_F(ServiceInstallTest, KeyOfAnEncipheredConfigurationStaysOutOfTheUnit) {
  const std::string key = "k3yS3cr";
  WriteSite(base_);
  EncipherConfig(base_, key);
  const TRunResult install = Quorlin("--install-service", {{"QUORLIN_CONFIG_KEY", key}});
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string unit = root_.Read("units/quorlin.service");
  EXPECT_FALSE(Contains(unit, key)) << unit;
  EXPECT_TRUE(Contains(unit, "\nLoadCredential=config-key:" + units_ + "quorlin.key\n")) << unit;
  EXPECT_EQ(root_.Read("units/quorlin.key"), key);
  EXPECT_EQ(FileMode(units_ + "quorlin.key"), 0600u);

  TempDir credentials;
  credentials.Write("config-key", key + "\n");
  TServerProcess::TOptions options;
  options.prepare_site = [&key](const TempDir& site) { EncipherConfig(site.path(), key); };
  options.environment = [&credentials](const TempDir&) {
    return TEnvironment{{"CREDENTIALS_DIRECTORY", credentials.path()}};
  };
  TServerProcess server(options);  // throws unless it answers
  EXPECT_EQ(server.Stop(), 0);

  // Removing needs the configuration too, for the service's name.
  const TRunResult uninstall = Quorlin("--uninstall-service", {{"QUORLIN_CONFIG_KEY", key}});
  EXPECT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(units_ + "quorlin.key"));
}

TEST_F(ServiceInstallTest, Refusals) {
  struct Case {
    const char* name;
    const char* command;
    std::function<void(TJsonValue&)> edit;
    const char* existing_unit;  // quorlin.service before the command, or nullptr
    bool as_nobody;
    const char* message;
  };
  const Case cases[] = {
      {"not an administrator", "--install-service", {}, nullptr, true, "administrator rights"},
      {"not an administrator",
       "--uninstall-service",
       {},
       "# Written by quorlin --install-service",
       true,
       "administrator rights"},
      {"name with a path", "--install-service", WinService({{"Name", "../../etc/evil"}}), nullptr,
       false, "WinService.Name"},
      {"unknown start type", "--install-service", WinService({{"StartType", "sometimes"}}), nullptr,
       false, "WinService.StartType"},
      {"shared process", "--install-service", WinService({{"ServiceType", "shared"}}), nullptr,
       false, "WinService.ServiceType"},
      {"configuration that does not load", "--install-service",
       [](TJsonValue& config) { config.Remove("Config"); }, nullptr, false,
       "configuration did not load"},
      {"someone else's unit",
       "--install-service",
       {},
       "[Unit]\nDescription=other\n",
       false,
       "not written by quorlin"},
      {"someone else's unit",
       "--uninstall-service",
       {},
       "[Unit]\nDescription=other\n",
       false,
       "not written by quorlin"},
      {"nothing installed", "--uninstall-service", {}, nullptr, false, "no service unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.command);
    if (c.as_nobody && ::geteuid() != 0) continue;  // only root can become another user
    fs::remove_all(base_);
    fs::remove_all(units_);
    WriteSite(base_, c.edit);
    fs::create_directories(units_);
    if (c.existing_unit != nullptr) root_.Write("units/quorlin.service", c.existing_unit);

    const TRunResult result = Quorlin(c.command, {}, c.as_nobody);
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(Contains(result.output, c.message)) << result.output;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(units_)) {
      files.push_back(entry.path().filename().string());
    }
    if (c.existing_unit != nullptr) {
      EXPECT_EQ(files, std::vector<std::string>{"quorlin.service"});
      EXPECT_EQ(root_.Read("units/quorlin.service"), c.existing_unit);
    } else {
      EXPECT_TRUE(files.empty());
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(units_ + "../../etc/evil.service").lexically_normal()));
}

// A datagram socket in the role of the service manager's notify socket: a
// file path, or a name in the abstract namespace when it begins with "@".
class TNotifySocket {
 public:
  explicit TNotifySocket(std::string address) : address_(std::move(address)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, address_.data(), address_.size());
    if (address_[0] == '@') name.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&name), length) != 0) {
      throw std::runtime_error("cannot bind " + address_ + ": " + std::strerror(errno));
    }
  }
  ~TNotifySocket() { ::close(fd_); }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  const std::string& address() const { return address_; }

  // The next message, or nullopt when none arrives within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) {
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    wait.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char message[4096];
    const ssize_t size = ::recv(fd_, message, sizeof message, 0);
    if (size < 0) return std::nullopt;
    return std::string(message, static_cast<size_t>(size));
  }

  // Messages until one holds `state`; nullopt when none does within `timeout`.
  std::optional<std::string> ReceiveState(std::string_view state,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<std::string> message = Receive(std::max(left, 1ms));
      if (message && Contains(*message, state)) return message;
    }
    return std::nullopt;
  }

 private:
  std::string address_;
  int fd_ = -1;
};

std::string LastLogLine(const std::string& log) {
  const size_t end = log.rfind("\r\n");
  if (end == std::string::npos) return {};
  const size_t start = log.rfind("\r\n", end - 1);
  return log.substr(start == std::string::npos ? 0 : start + 2,
                    end - (start == std::string::npos ? 0 : start + 2));
}

bool Ends(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// READY=1 comes once the port accepts connections, STOPPING=1 on SIGTERM,
// through a socket path and through an abstract name.
TEST(ServiceReadinessTest, ReadyOnceListeningStoppingOnSigterm) {
  TempDir folder;
  for (const std::string& address :
       {folder.path() + "notify", "@quorlin-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(address);
    TNotifySocket manager(address);
    TServerProcess::TOptions options;
    options.wait_until_answering = false;
    options.environment = [&address](const TempDir&) {
      return TEnvironment{{"NOTIFY_SOCKET", address}};
    };
    TServerProcess server(options);
    const std::optional<std::string> ready = manager.ReceiveState("READY=1", 20s);
    ASSERT_TRUE(ready) << server.Output();
    EXPECT_TRUE(testing::Fetch(server.port(), "GET", "/static/css/quorlin.css").has_value());

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(manager.ReceiveState("STOPPING=1", 5s));
    EXPECT_TRUE(Ends(LastLogLine(server.LogText()), "  服务停止")) << server.LogText();
  }
}

// A start that fails is reported as a failure: no READY=1, a non-zero exit,
// and the log says why.
TEST(ServiceReadinessTest, BrokenConfigurationSendsNoReadyAndFails) {
  TempDir folder;
  TNotifySocket manager(folder.path() + "notify");
  TServerProcess::TOptions options;
  options.wait_until_answering = false;
  options.prepare_site = [](const TempDir& base) {
    base.Write("Resources/config.json", "{\"Config\": ");
  };
  options.environment = [&manager](const TempDir&) {
    return TEnvironment{{"NOTIFY_SOCKET", manager.address()}};
  };
  TServerProcess server(options);
  const std::optional<int> status = server.WaitForExit(20s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  while (const std::optional<std::string> message = manager.Receive(100ms)) {
    EXPECT_FALSE(Contains(*message, "READY=1")) << *message;
  }
  EXPECT_TRUE(Contains(server.LogText(), "Resources/config.json配置文件加载失败\r\n"))
      << server.LogText();
}

// SIGTERM while clients keep sending: every request that reached the server
// before the signal is answered in full, the process ends with status 0, and
// the stop is the last thing the log says.
TEST(ServiceStopTest, SigtermUnderLoadAnswersWhatArrivedBeforeIt) {
  TServerProcess server;
  const std::string expected =
      testing::Fetch(server.port(), "GET", "/static/css/quorlin.css")->body;
  ASSERT_FALSE(expected.empty());

  std::atomic<bool> signalled{false};
  std::atomic<int> answered_before{0};
  std::atomic<int> lost_before{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 24; ++c) {
    clients.emplace_back([&] {
      while (!signalled.load()) {
        try {
          testing::THttpConnection connection(server.port());
          if (!connection.Send(testing::BuildRequest("GET", "/static/css/quorlin.css"))) break;
          // Sent before the flag was raised, so before the signal.
          const bool before_signal = !signalled.load();
          const auto reply = connection.Read(10s);
          if (!before_signal) break;
          if (reply && reply->status == 200 && reply->body == expected) {
            ++answered_before;
          } else {
            ++lost_before;
          }
        } catch (const std::runtime_error&) {
          break;  // refused: the listener has closed, after the signal
        }
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  signalled = true;
  ::kill(server.pid(), SIGTERM);
  for (std::thread& client : clients) client.join();

  EXPECT_GT(answered_before.load(), 0);
  EXPECT_EQ(lost_before.load(), 0);
  EXPECT_EQ(server.WaitForExit(15s), std::optional<int>(0));
  EXPECT_TRUE(Ends(LastLogLine(server.LogText()), "  服务停止")) << server.LogText();
}

// A handler that does not return (here one that sleeps for ten minutes) does
// not keep a stopping process alive, whichever way it is told to end: SIGTERM
// to the service, "q:" at the console prompt. It ends within a few seconds
// after the server's grace for requests in flight, with a log line saying so.
TEST(ServiceStopTest, ProcessEndsWhileAHandlerHangs) {
  struct Case {
    const char* front_end;
    const char* how;
  };
  for (const Case& c : {Case{"--service", "SIGTERM"}, Case{"--console", "q:"}}) {
    SCOPED_TRACE(c.how);
    TServerProcess::TOptions options;
    options.executable = QUORLIN_NET_TEST_SERVER;
    options.front_end = c.front_end;
    options.edit_config = [](TJsonValue& config) {
      // A title of its own: the one-instance guard of the console is per title.
      *config.Find("AppTitle") = TJsonValue::String("stop-" + TTool::GetGUID());
      *config.Find("Config")->Find("auto_start") = TJsonValue::Bool(true);
    };
    TServerProcess server(options);
    testing::THttpConnection connection(server.port());
    ASSERT_TRUE(connection.Send(testing::BuildRequest("GET", "/test/stall?seconds=600")));
    std::this_thread::sleep_for(500ms);  // the handler is running

    const auto told = std::chrono::steady_clock::now();
    if (std::string_view(c.how) == "SIGTERM") {
      ::kill(server.pid(), SIGTERM);
    } else {
      ASSERT_TRUE(server.Input("q:\n"));
    }
    const std::optional<int> status = server.WaitForExit(30s);
    const auto took = std::chrono::steady_clock::now() - told;
    ASSERT_TRUE(status.has_value()) << "still running 30 s after " << c.how;
    EXPECT_EQ(*status, 1);  // the stalled request was abandoned, not finished
    EXPECT_LT(took, 15s);
    const std::string log = server.LogText();
    EXPECT_TRUE(Contains(log, "  服务停止\r\n")) << log;
    EXPECT_TRUE(Contains(log, "服务停止超时")) << log;
  }
}

// Log lines go to standard error too when it is the journal's stream, which
// JOURNAL_STREAM names by device and inode; an inherited variable that names
// another file changes nothing.
TEST(ServiceJournalTest, LogLinesOnTheJournalStream) {
  for (const bool matching : {true, false}) {
    SCOPED_TRACE(matching);
    TServerProcess::TOptions options;
    options.environment = [matching](const TempDir& base) {
      struct stat output {};
      ::stat((base.path() + "output.txt").c_str(), &output);
      const std::string stream = std::to_string(output.st_dev) + ":" +
                                 std::to_string(matching ? output.st_ino : output.st_ino + 1);
      return TEnvironment{{"JOURNAL_STREAM", stream}};
    };
    TServerProcess server(options);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(Contains(server.Output(), "服务启动\n"), matching) << server.Output();
    EXPECT_EQ(Contains(server.Output(), "服务停止\n"), matching) << server.Output();
    EXPECT_TRUE(Contains(server.LogText(), "  服务停止\r\n"));
  }
}

}  // namespace
}  // namespace quorlin
