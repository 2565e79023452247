#include "app/front_ends.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/host_metrics.h"
#include "app/mvc_app.h"
#include "app/readiness_checks.h"
#include "app/service_install.h"
#include "app/win_service.h"
#include "backoffice/init_db.h"
#include "backoffice/token_key.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/pool.h"
#include "http/server.h"
#include "redis/redis_startup.h"
#include "route/dispatch.h"
#include "route/route.h"
#include "session/session_pool.h"
#include "view/page.h"

namespace quorlin {

namespace {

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

// SIGHUP (logrotate's postrotate) opens the access log anew; the service
// has no terminal for it to mean anything else.
void ReopenLogsOnHangUp() {
  struct sigaction action {};
  action.sa_handler = [](int) { RequestLogReopen(); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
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
  ReopenLogsOnHangUp();
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  int received = 0;
  sigwait(&stop_signals, &received);
  EndProcessAfterStopDeadline();  // ServiceStop stops the server
  service.ServiceStop();
  return 0;
}

int RunInitDatabase(std::string_view password, std::string_view base_path) {
  MVCApp().Prepare(password, base_path);
  if (!LoadConfig()) {
    std::cerr << "quorlin: the configuration did not load (" << Config().BasePath
              << "Resources/config.json); see the log in " << TLogThread::Directory() << std::endl;
    return 1;
  }
  DBPool().setParams();
  return InitBackOfficeDatabase(std::cout);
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

std::string StartServer() {
  // The start order: the previous server is gone before anything it reads
  // changes; then the configuration is read and published whole, the database
  // definitions of that configuration are registered, and a new server starts.
  StopServer();
  if (!LoadConfig()) return "-1";
  WarnAboutWeakTokenKey();
  WarnAboutRedisWithoutHost();
  MVCApp().LoadServiceSettings();
  DBPool().setParams();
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

}  // namespace quorlin
