// The server of the HTTP benchmark: one THTTPServer whose handler answers the
// fixed 13-byte text "Hello, World!" as text/plain, on the port of the first
// argument with the number of I/O threads of the second (default 1), until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "http/server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the I/O threads inherit the mask

  quorlin::EditConfig([&](quorlin::TConfig& config) {
    config.Port = argv[1];
    config.ThreadCount = argc > 2 ? std::stoi(argv[2]) : 1;
    config.Compress = "";
    config.MaxConnectionsPerAddress = 0;  // every benchmark client is on 127.0.0.1
  });
  quorlin::THTTPServer server([](quorlin::TRequest&, quorlin::TResponse& response) {
    response.SetContentType("text/plain");
    response.SetContent("Hello, World!");
    response.SendResponse();
  });
  server.Start();
  if (!server.Action()) {
    std::fprintf(stderr, "the server did not start on port %s\n", argv[1]);
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
