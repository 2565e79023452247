// Process entry: creates the process-wide objects in their fixed order, then
// runs one front end (see Usage). They are destroyed in reverse order on return.
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/front_ends.h"
#include "app/mvc_app.h"
#include "app/new_app.h"
#include "app/win_service.h"
#include "common/log.h"
#include "config/config.h"
#ifdef QUORLIN_WITH_PANEL
#include "panel/mvc_main.h"
#endif

namespace {

// Printed whole to standard error whenever ParseOptions refuses the command line, which is also
// how --help gets its answer, so a flag added to the parser needs its line here.
constexpr std::string_view kUsage =
    "usage: quorlin [--console | --service | --init-db | --migrate | --install-service |\n"
    "                --uninstall-service] [--base DIR]\n"
    "       quorlin --new-app NAME [--table T] [--fields a,b,...]\n"
    "  (no flag)   control panel: the window when DISPLAY or WAYLAND_DISPLAY is set,\n"
    "              else the console prompt\n"
    "  --console   start the server when auto_start is set, then the command prompt\n"
    "              (\"help\" lists the commands, \"q:\" quits)\n"
    "  --service   start the server at once and run until SIGTERM or SIGINT\n"
    "  --init-db   create the back-office tables and first rows in the default database\n"
    "              (the pending migrations of sql/migrations/, then the user admin)\n"
    "  --migrate   apply the pending migrations of sql/migrations/ to the default database\n"
    "  --new-app NAME [--table T] [--fields a,b,...]\n"
    "              write apps/NAME/ (a controller with a CRUD block on table T, default\n"
    "              NAME, with fields a, b, ..., default title), its migration and its page\n"
    "              into the project tree of the current folder\n"
    "  --install-service    write a systemd unit that runs this program with --service\n"
    "                       --base DIR; enable it when WinService.StartType is auto\n"
    "  --uninstall-service  stop and disable that service and remove its unit\n"
    "  --base DIR  the resource base path (default: the Path of mvc.ini)\n"
    "environment: QUORLIN_CONFIG_KEY  password of an enciphered config.json\n"
    "             QUORLIN_LOG_DIR     folder for the daily log files\n"
    "             QUORLIN_UNIT_DIR    folder for the unit (systemctl is then not run)\n";

// With no arguments these defaults stand: the control panel, an empty base path and no scaffold
// request. Whether new_app holds a value also decides if --table and --fields are accepted.
struct Options {
  quorlin::FrontEnd front_end = quorlin::FrontEnd::kControlPanel;
  std::string base_path;
  std::optional<quorlin::TNewAppRequest> new_app;
};

// Walks the arguments left to right, and the last front-end flag wins: "--console --service" runs
// the service. On false, options may be partly filled, so the caller must not act on them.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--console") {
      options.front_end = quorlin::FrontEnd::kConsole;
    } else if (arg == "--service") {
      options.front_end = quorlin::FrontEnd::kService;
    } else if (arg == "--init-db") {
      options.front_end = quorlin::FrontEnd::kInitDatabase;
    } else if (arg == "--migrate") {
      options.front_end = quorlin::FrontEnd::kMigrate;
    } else if (arg == "--install-service") {
      options.front_end = quorlin::FrontEnd::kInstallService;
    } else if (arg == "--uninstall-service") {
      options.front_end = quorlin::FrontEnd::kUninstallService;
    } else if (arg == "--base" && i + 1 < argc) {
      // The ++i consumes the value, so the loop does not read it as a flag. A trailing --base has
      // no value, fails the bound test and ends in the refusal below.
      options.base_path = argv[++i];
    } else if (arg == "--new-app" && i + 1 < argc && !options.new_app) {
      // The order matters: "--new-app shop --table goods" is accepted, while "--table goods
      // --new-app shop" is refused because new_app is still empty when --table is read. A second
      // --new-app is refused too.
      options.new_app = quorlin::TNewAppRequest{argv[++i], {}, {}};
    } else if (arg == "--table" && i + 1 < argc && options.new_app) {
      options.new_app->table = argv[++i];
    } else if (arg == "--fields" && i + 1 < argc && options.new_app) {
      options.new_app->fields = quorlin::SplitFieldList(argv[++i]);
    } else {
      return false;
    }
  }
  // The scaffold takes no other option.
  return !options.new_app ||
         (options.front_end == quorlin::FrontEnd::kControlPanel && options.base_path.empty());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    // --help exits with 0 only as the first argument; "--console --help" prints the same text but
    // exits with 2. The argc test keeps a null argv[1] out of the string_view.
    return std::string_view(argc > 1 ? argv[1] : "") == "--help" ? 0 : 2;
  }
  // The scaffold needs only the current folder and standard output, so it returns before any
  // signal mask is set or process object is created.
  if (options.new_app) {
    return quorlin::WriteNewApp(*options.new_app, std::filesystem::current_path().string() + "/",
                                std::cout);
  }
  if (options.front_end == quorlin::FrontEnd::kService) {
    // Every thread inherits the blocked stop and reload signals; the main
    // thread waits for them.
    sigset_t blocked_signals;
    sigemptyset(&blocked_signals);
    sigaddset(&blocked_signals, SIGTERM);
    sigaddset(&blocked_signals, SIGINT);
    sigaddset(&blocked_signals, SIGHUP);
    // This must come before CreateProcessObjects. A thread takes its creator's mask when it
    // starts, so one started earlier could still receive SIGTERM with the default action, which
    // ends the process at once.
    pthread_sigmask(SIG_BLOCK, &blocked_signals, nullptr);
  }
#ifdef QUORLIN_WITH_PANEL
  // Both hooks are set before RunFrontEnd can need them; a build without QUORLIN_WITH_PANEL sets
  // neither.
  quorlin::SetWindowFrontEnd(&quorlin::RunPanelWindow);
  quorlin::SetWindowMessageBox(&quorlin::ShowPanelMessage);
#endif
  quorlin::CreateProcessObjects();
  return quorlin::RunFrontEnd(options.front_end, quorlin::ConfigKeyFromEnvironment(),
                              options.base_path);
}
