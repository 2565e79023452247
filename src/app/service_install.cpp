#include "app/service_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/mvc_app.h"
#include "app/service_account.h"
#include "app/systemd_unit.h"
#include "common/log.h"
#include "config/config.h"

namespace quorlin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSystemUnitDir = "/etc/systemd/system/";
constexpr std::string_view kSystemKeyDir = "/etc/quorlin/";
// Folders of the units that packages ship; a unit of ours in /etc would hide them.
constexpr std::string_view kPackageUnitDirs[] = {"/usr/lib/systemd/system/",
                                                 "/lib/systemd/system/"};
constexpr std::string_view kUnitMarker = "# Written by quorlin --install-service";

// Where units and key files go, and whether systemctl is run.
struct TUnitPlace {
  std::string unit_dir;  // ends with "/"
  std::string key_dir;   // ends with "/"
  bool use_systemctl = true;
};

TUnitPlace UnitPlace() {
  const char* custom = std::getenv("QUORLIN_UNIT_DIR");
  if (custom == nullptr || *custom == '\0') {
    return {std::string(kSystemUnitDir), std::string(kSystemKeyDir), true};
  }
  std::string dir = fs::absolute(custom).lexically_normal().string();
  if (dir.back() != '/') dir += '/';
  return {dir, dir, false};
}

void Fail(std::string_view message) {
  std::cerr << "quorlin: " << message << std::endl;
}

// `path` made absolute (against the working folder), ending with "/".
std::string AbsoluteFolder(std::string_view path) {
  std::string folder = fs::absolute(fs::path(path)).lexically_normal().string();
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Runs systemctl with `arguments` (no shell); its output goes to ours.
bool RunSystemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"systemctl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return RunAdministrativeCommand(words);
}

// True when `path` is a unit file this program wrote (or does not exist).
bool IsOursOrAbsent(const std::string& path) {
  std::ifstream file(path);
  if (!file) return !fs::exists(path);
  std::string first_line;
  std::getline(file, first_line);
  return first_line.rfind(kUnitMarker, 0) == 0;
}

// Writes `text` to `path` through a temporary file and a rename, so a reader
// never sees half a file; the file gets `mode` before it holds anything.
bool WriteFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    Fail("cannot write " + temporary + ": " + std::strerror(errno));
    return false;
  }
  bool written = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    Fail("cannot write " + path + ": " + std::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The common start of both commands: rights, configuration, service settings.
bool LoadServiceConfiguration(std::string_view action, std::string_view password,
                              std::string_view base_path) {
  if (!IsAdministrator()) {
    Fail(std::string(action) +
         " the service needs administrator rights: run it as root (for example with sudo)");
    return false;
  }
  MVCApp().Prepare(password, base_path);
  if (!LoadConfig()) {
    WriteLogNow("配置文件读取失败，请检查文件格式");
    Fail("the configuration did not load (" + Config().BasePath +
         "Resources/config.json); see the log in " + TLogThread::Directory());
    return false;
  }
  try {
    MVCApp().Service.LoadFromConfig(Config().WinServiceConfig);
  } catch (const std::invalid_argument& error) {
    Fail(error.what());
    return false;
  }
  return true;
}

}  // namespace

int InstallService(std::string_view password, std::string_view base_path) {
  if (!LoadServiceConfiguration("installing", password, base_path)) return 1;
  const TMVCWinService& service = MVCApp().Service;
  const TUnitPlace place = UnitPlace();
  const std::string unit_path = place.unit_dir + service.UnitName();
  const std::string key_path = place.key_dir + service.FSName + ".key";

  if (!IsOursOrAbsent(unit_path)) {
    Fail(unit_path + " exists and was not written by quorlin; choose another WinService.Name");
    return 1;
  }
  if (place.use_systemctl) {
    for (const std::string_view dir : kPackageUnitDirs) {
      if (fs::exists(std::string(dir) + service.UnitName())) {
        Fail("a package already ships " + std::string(dir) + service.UnitName() +
             "; choose another WinService.Name");
        return 1;
      }
    }
  }

  TUnitSettings settings;
  settings.description = service.FDisplayName;
  std::error_code error;
  settings.executable = fs::read_symlink("/proc/self/exe", error).string();
  settings.base_path = AbsoluteFolder(Config().BasePath);
  settings.log_directory = AbsoluteFolder(TLogThread::Directory());
  if (const char* log_dir = std::getenv("QUORLIN_LOG_DIR"); log_dir != nullptr && *log_dir) {
    settings.log_dir_variable = settings.log_directory;
  }
  if (!password.empty()) settings.config_key_file = key_path;
  std::string unit;
  try {
    unit = BuildUnitFile(settings);
  } catch (const std::invalid_argument& bad_value) {
    Fail(bad_value.what());
    return 1;
  }

  // The service may only write there, so the folder must exist before it starts.
  fs::create_directories(settings.log_directory, error);
  if (error) {
    Fail("cannot create the log folder " + settings.log_directory + ": " + error.message());
    return 1;
  }
  // The service runs as its own account, which must own what it writes. A
  // package (QUORLIN_UNIT_DIR) makes the account and sets owners itself.
  if (place.use_systemctl && (!EnsureServiceAccount(settings.user) ||
                              !GiveFolderToAccount(settings.base_path, settings.user, true) ||
                              !GiveFolderToAccount(settings.log_directory, settings.user, false))) {
    return 1;
  }
  fs::create_directories(place.unit_dir, error);
  if (!password.empty()) {
    if (fs::create_directories(place.key_dir, error)) {
      fs::permissions(place.key_dir, fs::perms::owner_all, error);
    }
    if (!WriteFileAtomically(key_path, password, 0600)) return 1;
  } else {
    fs::remove(key_path, error);  // a key of an earlier installation
  }
  if (!WriteFileAtomically(unit_path, unit, 0644)) return 1;
  std::cout << "wrote " << unit_path << std::endl;

  if (place.use_systemctl) {
    if (!RunSystemctl({"daemon-reload"})) return 1;
    const bool automatic = service.FStartType == TStartType::kAutomatic;
    if (!RunSystemctl({automatic ? "enable" : "disable", service.UnitName()})) return 1;
    std::cout << "start it with: systemctl start " << service.FSName << "\n"
              << "its messages:  journalctl -u " << service.FSName << std::endl;
  }
  return 0;
}

int UninstallService(std::string_view password, std::string_view base_path) {
  if (!LoadServiceConfiguration("removing", password, base_path)) return 1;
  const TMVCWinService& service = MVCApp().Service;
  const TUnitPlace place = UnitPlace();
  const std::string unit_path = place.unit_dir + service.UnitName();
  if (!fs::exists(unit_path)) {
    Fail("no service unit " + unit_path + " to remove");
    return 1;
  }
  if (!IsOursOrAbsent(unit_path)) {
    Fail(unit_path + " was not written by quorlin; it stays");
    return 1;
  }
  // Stopping a service that is not running is not an error; a failure is
  // reported and the unit is removed all the same.
  if (place.use_systemctl) RunSystemctl({"disable", "--now", service.UnitName()});
  std::error_code error;
  if (!fs::remove(unit_path, error)) {
    Fail("cannot remove " + unit_path + ": " + error.message());
    return 1;
  }
  fs::remove(place.key_dir + service.FSName + ".key", error);
  std::cout << "removed " << unit_path << std::endl;
  if (place.use_systemctl && !RunSystemctl({"daemon-reload"})) return 1;
  return 0;
}

}  // namespace quorlin
