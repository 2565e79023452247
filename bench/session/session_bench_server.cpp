// The server of the session benchmark: the dispatch pipeline on one
// THTTPServer with one action, /bench/session, that reads the counter member
// of the visitor's session, adds one and stores it. Sessions live in memory
// or in Redis as the resource base's config.json says (the run script writes
// it; ChildThreadCount gives the I/O threads).
//
//   session_bench_server BASE
//
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "http/server.h"
#include "route/controller.h"
#include "route/dispatch.h"
#include "route/route.h"
#include "session/session.h"

namespace {

class TSessionBenchController : public quorlin::TController {
 public:
  void session() {
    const std::string n = Session()->getValue("n");
    const std::string next = std::to_string((n.empty() ? 0 : std::stoll(n)) + 1);
    Session()->setValue("n", next);
    ShowText(next);
  }
};

QUORLIN_CONTROLLER(TSessionBenchController, quorlin::TController) {
  c.Route("bench");
  c.Action("session", &TSessionBenchController::session);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BASE\n", argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the I/O threads inherit the mask

  quorlin::Route().RegisterRoutes();
  std::string base = argv[1];
  if (!base.ends_with('/')) base += '/';
  quorlin::EditConfig([&](quorlin::TConfig& config) { config.BasePath = base; });
  if (!quorlin::LoadConfig()) {
    std::fprintf(stderr, "no configuration under %s\n", argv[1]);
    return 1;
  }
  quorlin::THTTPServer server(quorlin::DispatchRequest);
  server.Start();
  if (!server.Action()) {
    std::fprintf(stderr, "the server did not start on port %s\n", quorlin::Config().Port.c_str());
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
