// The host object: finds the resource base path, registers the routes, checks
// the rights, loads the configuration and hands over to a front end (the
// control-panel window when the program has one and a display is there, else
// the console prompt). StartServer/StopServer start and stop the one HTTP
// server of the process.
//
// Thread safety: everything here runs on the main thread (or, in the service
// front end, on the thread that handles the stop signal, never both).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "app/win_service.h"

namespace quorlin {

class TMVCApp {
 public:
  TMVCApp() = default;
  TMVCApp(const TMVCApp&) = delete;
  TMVCApp& operator=(const TMVCApp&) = delete;

  // The whole start-up: ReadIni, route registration, password, rights check,
  // configuration, then the control panel: the window when `allow_window`, a
  // window front end is set and a display is available; else the console
  // prompt. Returns false when start-up was refused (the reason is logged and
  // printed on standard error; when the window would have been shown, it is
  // also shown in a message box, and Run returns once that is closed).
  bool Run(std::string_view password, std::string_view base_path, bool allow_window = false);

  // Sets Config().BasePath from the argument or, when it is blank, from mvc.ini
  // in the app path (written with an empty Path when missing or "false").
  void ReadIni(std::string_view base_path);

  // Console prompt: prints "input 'q:' Close Server", reads one line; false for
  // "q:" (any case) and at the end of input; otherwise runs the line as a
  // console command (console_commands.h), writes its answer and returns true.
  bool Command(std::istream& in, std::ostream& out);

  // Steps of Run shared with the service front end, which skips the rights check
  // and the single-instance guard: ReadIni, routes, password.
  void Prepare(std::string_view password, std::string_view base_path);

  // Fills Service from the configuration's WinService object (after each
  // configuration load). False, with one log line, when a member cannot be
  // used; Service then keeps its previous settings.
  bool LoadServiceSettings();

  // The service registration settings (WinService of config.json).
  TMVCWinService Service;

  // The application title: "[" + Port + "]" + AppTitle when the control panel
  // opened; the window shows it as its caption.
  std::string Title;

 private:
  // Single-instance guard, application title, then the window or the console
  // prompt loop.
  bool RunControlPanel(bool allow_window);
  void RunConsole();
};

// The control-panel window: shows it, runs the GUI loop until it closes (the
// server stopped) and returns the loop's exit status. The entry point sets it
// when the program is built with the window.
using TWindowFrontEnd = int (*)();
void SetWindowFrontEnd(TWindowFrontEnd run);

// The window front end's message box: shows `text` and returns once the
// person has closed it. The entry point sets it with the window, so that a
// start refused before the window opens (no administrator rights, a second
// instance) is seen by someone who started the program from a desktop.
using TWindowMessageBox = void (*)(std::string_view text);
void SetWindowMessageBox(TWindowMessageBox show);

// True when a graphical display is there to show a window on (DISPLAY or
// WAYLAND_DISPLAY is set).
bool DisplayAvailable();

// True when the process runs as root or as a member of sudo, wheel or admin.
bool IsAdministrator();

// The start order: stops a running server, loads and publishes the
// configuration, registers its database definitions, checks the schema
// migrations of the default database (applies the pending ones when
// Config.auto_migrate allows), makes a new HTTP server with the dispatch
// pipeline as its handler and starts it. Returns the port
// text, or "-1" when the configuration does not load, the schema migrations
// refuse the start (StartRefusal) or the server fails (no server runs then).
std::string StartServer();
// Why the last StartServer did not start, when the schema migrations refused
// it (a changed migration file, pending ones without Config.auto_migrate, a
// failed one; db/migrations.h); empty otherwise.
std::string StartRefusal();
// Stops and destroys the running server, if any.
void StopServer();
// StopServer for a process that ends right after it (a stop signal, "q:", the
// window closed): a request handler that does not return within a few seconds
// no longer holds the process; it then ends with status 1 and a log line.
void StopServerBeforeExit();
// True while a started server is listening.
bool ServerRunning();
// Makes the running server read its HTTPS certificate and key again (see
// THTTPServer::ReloadCertificates); nothing when no server runs.
void ReloadServerCertificates();

// Holds a system-wide lock named after `title` for the life of the process.
// False when another process holds it.
bool TakeInstanceLock(std::string_view title);

// The process-wide host object.
TMVCApp& MVCApp();

}  // namespace quorlin
