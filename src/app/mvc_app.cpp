/*
 * Takes an interactive run from its arguments to a front end. Run prepares the base path, routes
 * and password, then checks the rights, loads the configuration and lastly takes the instance
 * lock, which needs the title from that configuration. The window and the console prompt are
 * alternatives, and both stop the server before returning. The entry point plugs the window in
 * through two function pointers; while they are null, the console is used and refusals go to
 * standard error only.
 */
#include "app/mvc_app.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/console_commands.h"
#include "app/ini_file.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "route/route.h"

namespace quorlin {

namespace {

constexpr std::string_view kNotAdministrator = "启动失败,请使用管理员权限运行！";
constexpr std::string_view kConfigUnreadable = "配置文件读取失败，请检查文件格式";

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Returns a reference to the stored pointer, so SetWindowFrontEnd assigns through it; a null value
// means no window was set.
TWindowFrontEnd& WindowFrontEnd() {
  static TWindowFrontEnd run = nullptr;
  return run;
}

TWindowMessageBox& WindowMessageBox() {
  static TWindowMessageBox show = nullptr;
  return show;
}

// A refusal of the start: one line on standard error and, where the window
// would have opened, a message box as well.
void ShowMessage(std::string_view text, bool allow_window) {
  std::cerr << "提示: " << text << std::endl;
  if (allow_window && WindowMessageBox() != nullptr && DisplayAvailable()) {
    WindowMessageBox()(text);
  }
}

}  // namespace

void TMVCApp::ReadIni(std::string_view base_path) {
  // A given path wins and mvc.ini is not touched: "/srv/site" is stored as "/srv/site/", since
  // file names are appended directly to BasePath.
  if (!IsBlank(base_path)) {
    std::string path(base_path);
    if (!EndsWithSeparator(path)) path += '/';
    EditConfig([&](TConfig& config) { config.BasePath = path; });
    return;
  }
  TIniFile ini(AppPath() + "mvc.ini");
  // With "false" as the fallback, a missing file, a missing key and a stored "false" all take the
  // same branch below.
  std::string value = ini.ReadString("ResPath", "Path", "false");
  if (value == "false") {
    ini.WriteString("ResPath", "Path", "");
    value.clear();
  }
  const std::string_view trimmed = TrimText(value);
  // An empty Path means the app path, taken as it is; another value gets a '/' unless it already
  // ends in a separator.
  const std::string base =
      trimmed.empty() ? AppPath() : (EndsWithSeparator(value) ? value : value + '/');
  EditConfig([&](TConfig& config) { config.BasePath = base; });
}

bool TMVCApp::Command(std::istream& in, std::ostream& out) {
  out << "input 'q:' Close Server" << std::endl;
  std::string line;
  if (!std::getline(in, line)) return false;  // end of input closes like "q:"
  // Input with CRLF line ends leaves a '\r' behind getline, which would keep "q:" from matching.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (LowerCase(line) == "q:") return false;
  RunConsoleLine(line, out);
  return true;
}

void TMVCApp::Prepare(std::string_view password, std::string_view base_path) {
  ReadIni(base_path);
  // Routes are registered before the configuration loads, so they see an empty App.
  Route().RegisterRoutes();
  EditConfig([&](TConfig& config) { config.setPassword(password); });
}

bool TMVCApp::Run(std::string_view password, std::string_view base_path, bool allow_window) {
  Prepare(password, base_path);
  if (!IsAdministrator()) {
    WriteLogNow(kNotAdministrator);
    ShowMessage(kNotAdministrator, allow_window);
    return false;
  }
  // Needs Prepare to have run, because config.json is looked up under BasePath.
  if (!LoadConfig()) {
    WriteLogNow(kConfigUnreadable);
    std::cerr << kConfigUnreadable << " (" << Config().BasePath << "Resources/config.json)"
              << std::endl;
    return false;
  }
  // The result is not checked: unusable service settings are logged and the start goes on.
  LoadServiceSettings();
  return RunControlPanel(allow_window);
}

bool TMVCApp::LoadServiceSettings() {
  try {
    Service.LoadFromConfig(Config().WinServiceConfig);
    return true;
  } catch (const std::exception& error) {
    QueueLog(error.what());
    return false;
  }
}

bool TMVCApp::RunControlPanel(bool allow_window) {
  const TConfig& config = Config();
  Title = "[" + config.Port + "]" + config.AppTitle;
  // The lock uses AppTitle without the port, so a second instance with the same title is refused
  // even on another port. Port "8080" and title "Demo" show as "[8080]Demo" but lock as "Demo".
  if (!TakeInstanceLock(config.AppTitle)) {
    QueueLog(config.AppTitle + "已启动");
    ShowMessage(config.AppTitle + "已启动", allow_window);
    return false;
  }
  if (allow_window && WindowFrontEnd() != nullptr && DisplayAvailable()) {
    const int status = WindowFrontEnd()();
    StopServerBeforeExit();
    return status == 0;
  }
  RunConsole();
  return true;
}

void TMVCApp::RunConsole() {
  std::cout << Title << std::endl;
  if (Config().auto_start) StartFromConsole(std::cout);
  // The work happens in the condition: each call handles one line, and false ends the loop.
  while (Command(std::cin, std::cout)) {
  }
  StopServerBeforeExit();
}

void SetWindowFrontEnd(TWindowFrontEnd run) {
  WindowFrontEnd() = run;
}

void SetWindowMessageBox(TWindowMessageBox show) {
  WindowMessageBox() = show;
}

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool IsAdministrator() {
  if (geteuid() == 0) return true;
  // A size of 0 asks only for the number of supplementary groups, which sizes the vector for the
  // second call. An error or an empty list means no rights.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgroups(count, groups.data()) < 0) return false;
  for (const gid_t gid : groups) {
    const group* entry = getgrgid(gid);
    // A group id without an entry in the group database has no name to compare and is passed over.
    if (entry == nullptr) continue;
    for (const char* name : {"sudo", "wheel", "admin"}) {
      if (std::strcmp(entry->gr_name, name) == 0) return true;
    }
  }
  return false;
}

bool TakeInstanceLock(std::string_view title) {
  // The hash gives a valid file name whatever the title contains, such as a '/' or blanks.
  const std::string path = "/tmp/quorlin-" + Sha256Hex(title) + ".lock";
  // The descriptor stays open (and the lock held) until the process ends.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // LOCK_NB makes a second instance fail at once instead of waiting for the first to end.
  // O_CLOEXEC above keeps a program started by exec from inheriting the descriptor and holding the
  // lock on.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

TMVCApp& MVCApp() {
  static TMVCApp app;
  return app;
}

}  // namespace quorlin
