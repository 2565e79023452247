// Sequential GETs through one TNet (one kept-alive connection), as a service
// calling a peer in a loop does:
//   net_bench URL [requests]
// Makes 100 requests to warm up, then times `requests` more (10,000 unless
// given), each checked against the first answer, and prints one line: the
// requests per second and the processor time (user plus system) per request in
// microseconds. Exits 1 when a request fails or answers otherwise.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net.h"

namespace {

// Processor time this process has used so far, user plus system.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: net_bench URL [requests]\n");
    return 2;
  }
  const std::string url = argv[1];
  const long requests = argc > 2 ? std::atol(argv[2]) : 10000;

  quorlin::TNet net;
  const std::string expected = net.Get(url);
  if (expected.empty()) {
    std::fprintf(stderr, "no answer from %s: %s\n", url.c_str(), net.LastError().c_str());
    return 1;
  }
  const auto check = [&](const std::string& answer) {
    if (answer == expected) return true;
    std::fprintf(stderr, "unexpected answer (%s)\n", net.LastError().c_str());
    return false;
  };
  for (int i = 0; i < 100; ++i) {
    if (!check(net.Get(url))) return 1;
  }
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < requests; ++i) {
    if (!check(net.Get(url))) return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = CpuSeconds() - cpu_before;
  std::printf("%.0f %.1f\n", static_cast<double>(requests) / took.count(),
              cpu * 1e6 / static_cast<double>(requests));
  return 0;
}
