// The server of the MVC benchmark: the dispatch pipeline on one THTTPServer,
// with one controller whose action returns a fixed 200-byte JSON text
// (/bench/json) and one that also writes to the visitor's session
// (/bench/visit), over the resource base given as argument (static files come
// from its web root). With --bare the server answers every request with the
// same JSON from a bare request handler instead, the upper bound that the
// pipeline is measured against.
//
//   mvc_bench_server BASE PORT [THREADS] [--bare] [--session-minutes N]
//
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/server.h"
#include "route/controller.h"
#include "route/dispatch.h"
#include "route/route.h"

namespace {

// 200 bytes of JSON.
const std::string& Json200() {
  static const std::string text = [] {
    std::string json =
        R"({"code":0,"message":"ok","data":{"id":12345,"name":"benchmark","tags":["a","b","c"],"note":")";
    json += std::string(200 - json.size() - 3, 'x');
    return json + "\"}}";
  }();
  return text;
}

class TBenchController : public quorlin::TController {
 public:
  std::string json() { return Json200(); }
  // A visitor who stores something: a request without a cookie makes a session.
  std::string visit() {
    if (quorlin::TSession* session = Session()) session->setValue("visited", "1");
    return Json200();
  }
};

QUORLIN_CONTROLLER(TBenchController, quorlin::TController) {
  c.Route("bench");
  c.Action("json", &TBenchController::json);
  c.Action("visit", &TBenchController::visit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s BASE PORT [THREADS] [--bare] [--session-minutes N] [--observe | "
                 "--metrics | --access-log]\n",
                 argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the I/O threads inherit the mask

  bool bare = false;
  // Metrics and access log: off unless asked for, whatever the site says.
  bool metrics = false;
  bool access_log = false;
  int session_minutes = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bare") bare = true;
    if (arg == "--observe" || arg == "--metrics") metrics = true;
    if (arg == "--observe" || arg == "--access-log") access_log = true;
    if (arg == "--session-minutes" && i + 1 < argc) session_minutes = std::stoi(argv[++i]);
  }

  quorlin::Route().RegisterRoutes();
  quorlin::EditConfig([&](quorlin::TConfig& config) {
    config.BasePath = argv[1];
    if (!config.BasePath.ends_with('/')) config.BasePath += '/';
  });
  if (!quorlin::LoadConfig()) {
    std::fprintf(stderr, "no configuration under %s\n", argv[1]);
    return 1;
  }
  quorlin::EditConfig([&](quorlin::TConfig& config) {
    config.Port = argv[2];
    config.ThreadCount = argc > 3 ? std::stoi(argv[3]) : 1;
    config.Compress = "";
    config.open_debug = false;
    if (session_minutes > 0) config.session_timer = session_minutes;
    config.Metrics = metrics;
    config.AccessLog = access_log;
  });

  const quorlin::TRequestHandler bare_handler = [](quorlin::TRequest&,
                                                   quorlin::TResponse& response) {
    response.SetContentType("application/json; charset=utf-8");
    response.SetContent(Json200());
    response.SendResponse();
  };
  quorlin::THTTPServer server(bare ? bare_handler
                                   : quorlin::TRequestHandler(quorlin::DispatchRequest));
  server.Start();
  if (!server.Action()) {
    std::fprintf(stderr, "the server did not start on port %s\n", argv[2]);
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
