#include "app/front_ends.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/host_metrics.h"
#include "app/mvc_app.h"
#include "app/panel_commands.h"
#include "app/readiness_checks.h"
#include "app/service_install.h"
#include "app/win_service.h"
#include "backoffice/init_db.h"
#include "backoffice/token_key.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "http/server.h"
#include "redis/redis_startup.h"
#include "route/dispatch.h"
#include "route/route.h"
#include "session/session_pool.h"
#include "view/page.h"

namespace quorlin {

namespace {

// Why the last start was refused by the schema check; empty otherwise.
std::string& LastStartRefusal() {
  static std::string refusal;
  return refusal;
}

// The running server: set only by StartServer, cleared only by StopServer.
std::unique_ptr<THTTPServer>& RunningServer() {
  static std::unique_ptr<THTTPServer> server;
  return server;
}

// How long a stop signal may take to end the process. The server gives the
// requests in flight a few seconds (THTTPLimits::stop_grace), then waits for
// its I/O threads; a handler that does not return (a slow query, a stuck
// peer) would hold the process for good, so past this deadline it ends at once.
constexpr auto kStopDeadline = std::chrono::seconds(10);

void EndProcessAfterStopDeadline() {
  std::thread([] {
    std::this_thread::sleep_for(kStopDeadline);
    LogThread().Flush();
    WriteLogNow("服务停止超时: a request handler did not return within " +
                std::to_string(kStopDeadline.count()) + " s; the process ends without it");
    std::_Exit(1);
  }).detach();
}

int RunService(std::string_view password, std::string_view base_path) {
  MVCApp().Prepare(password, base_path);
  TWINService service;
  if (!service.ServiceStart()) {
    std::cerr << "quorlin: the server did not start; see the log in " << TLogThread::Directory()
              << std::endl;
    StopServer();
    return 1;
  }
  // SIGHUP applies config.json again (the HTTPS certificate with it), as the
  // console's "config reload" does, and opens the access log anew (logrotate's
  // postrotate).
  sigset_t awaited_signals;
  sigemptyset(&awaited_signals);
  sigaddset(&awaited_signals, SIGTERM);
  sigaddset(&awaited_signals, SIGINT);
  sigaddset(&awaited_signals, SIGHUP);
  int received = 0;
  while (sigwait(&awaited_signals, &received) == 0 && received == SIGHUP) {
    RequestLogReopen();
    if (!ReloadConfig().applied) QueueLog("SIGHUP: config.json did not load; nothing changed");
  }
  EndProcessAfterStopDeadline();  // ServiceStop stops the server
  service.ServiceStop();
  return 0;
}

// The steps before a database command: ReadIni, routes, password, the
// configuration and its database definitions. False (said on standard error)
// when the configuration does not load.
bool PrepareDatabaseCommand(std::string_view password, std::string_view base_path) {
  MVCApp().Prepare(password, base_path);
  if (!LoadConfig()) {
    std::cerr << "quorlin: the configuration did not load (" << Config().BasePath
              << "Resources/config.json); see the log in " << TLogThread::Directory() << std::endl;
    return false;
  }
  DBPool().setParams();
  return true;
}

int RunInitDatabase(std::string_view password, std::string_view base_path) {
  if (!PrepareDatabaseCommand(password, base_path)) return 1;
  return InitBackOfficeDatabase(std::cout);
}

int RunMigrate(std::string_view password, std::string_view base_path) {
  if (!PrepareDatabaseCommand(password, base_path)) return 1;
  return MigrateDefaultDatabase([](const std::string& line) {
    std::cout << "migrate: " << line << '\n';
    QueueLog(line);
  });
}

// The schema check of a start (db/migrations.h): pending migrations applied
// or refused, a changed one refused. Each line goes to the log; the refusal
// also to standard error and to StartRefusal.
bool MigrationsAllowStart() {
  const std::optional<std::string> refusal = CheckMigrationsAtStart(
      Config().auto_migrate, [](const std::string& line) { QueueLog(line); });
  LastStartRefusal() = refusal.value_or("");
  if (!refusal) return true;
  WriteLogNow("服务未启动: " + *refusal);
  std::cerr << "quorlin: the server did not start: " << *refusal << std::endl;
  return false;
}

// The route table in the log, one line per route key, so that an application
// whose routes are missing (or answer other methods) shows at each start.
void LogRouteTable() {
  for (const std::string& line : Route().Describe()) QueueLog("route " + line);
}

// Sessions in Redis without a Redis host make every page fail; say at once which
// two settings disagree.
void WarnAboutRedisWithoutHost() {
  const TConfig& config = Config();
  if (config.SessionToRedis && IsBlank(config.redis.Host)) {
    QueueLog("Redis.SessionToRedis 已开启但 Redis.Host 为空：会话无处存放，每个页面都将返回500");
  }
}

}  // namespace

void CreateProcessObjects() {
  LogThread();
  Config();
  RedisStartup();
  SessionPool();
  DBManager();
  PageCache();
  SQLCache();
  DBPool();
  Route();
  MVCApp();
}

int RunFrontEnd(FrontEnd front_end, std::string_view password, std::string_view base_path) {
  switch (front_end) {
    case FrontEnd::kService:
      return RunService(password, base_path);
    case FrontEnd::kInitDatabase:
      return RunInitDatabase(password, base_path);
    case FrontEnd::kMigrate:
      return RunMigrate(password, base_path);
    case FrontEnd::kInstallService:
      return InstallService(password, base_path);
    case FrontEnd::kUninstallService:
      return UninstallService(password, base_path);
    case FrontEnd::kConsole:
    case FrontEnd::kControlPanel:
      break;
  }
  const bool allow_window = front_end == FrontEnd::kControlPanel;
  return MVCApp().Run(password, base_path, allow_window) ? 0 : 1;
}

std::string StartRefusal() {
  return LastStartRefusal();
}

std::string StartServer() {
  // The start order: the previous server is gone before anything it reads
  // changes; then the configuration is read and published whole, the database
  // definitions of that configuration are registered, and a new server starts.
  StopServer();
  LastStartRefusal().clear();
  if (!LoadConfig()) return "-1";
  WarnAboutWeakTokenKey();
  WarnAboutRedisWithoutHost();
  LogRouteTable();
  MVCApp().LoadServiceSettings();
  DBPool().setParams();
  if (!MigrationsAllowStart()) return "-1";
  RunningServer() = std::make_unique<THTTPServer>(DispatchRequest);
  RunningServer()->SetReadinessChecks(HostReadinessChecks());
  if (Config().Metrics) AddHostMetricCollectors();
  RunningServer()->Start();
  return RunningServer()->Action() ? Config().Port : "-1";
}

void StopServer() {
  std::unique_ptr<THTTPServer>& server = RunningServer();
  if (server == nullptr) return;
  server->Stop();
  server.reset();
}

void StopServerBeforeExit() {
  EndProcessAfterStopDeadline();
  StopServer();
}

bool ServerRunning() {
  return RunningServer() != nullptr && RunningServer()->Action();
}

void ReloadServerCertificates() {
  if (ServerRunning()) RunningServer()->ReloadCertificates();
}

}  // namespace quorlin
