// The time to turn one url-encoded POST body of N fields into what an action
// reads: the connection view, the request, its form fields and the JSON object
// of InputToJSON (the path of /user/getToken and every action that reads its
// input as JSON). N is 10,000, 80,000 and 100,000; linear parsing shows as a
// time per field that stays level as N grows. Server.MaxFields is raised for
// the run, since the default refuses lists above 10,000 fields.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "http/http_api.h"
#include "http/request.h"
#include "http/response.h"
#include "route/controller.h"

namespace {

std::string FormBody(size_t fields) {
  std::string body;
  for (size_t i = 0; i < fields; ++i) {
    if (i > 0) body += '&';
    body += "field" + std::to_string(i) + "=value" + std::to_string(i);
  }
  return body;
}

// Milliseconds for one request of `body`, the best of `rounds`.
double TimeOneRequest(const std::string& body, int rounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    quorlin::TIncomingRequest incoming;
    incoming.method = "POST";
    incoming.target = "/user/getToken";
    incoming.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                        {"Content-Length", std::to_string(body.size())}};
    incoming.body = body;
    const auto start = std::chrono::steady_clock::now();
    quorlin::THttpApi api(std::move(incoming));
    quorlin::TRequest request(api);
    quorlin::TResponse response(request);
    quorlin::TController controller;
    controller.Request = &request;
    controller.Response = &response;
    const std::string last = controller.InputToJSON()->GetS("field0");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (last != "value0") {
      std::fprintf(stderr, "wrong parse result\n");
      return -1;
    }
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main() {
  quorlin::EditConfig([](quorlin::TConfig& config) { config.MaxFields = 1'000'000; });
  std::printf("%9s %10s %12s %14s\n", "fields", "body", "ms", "ns per field");
  for (const size_t fields : {10'000, 80'000, 100'000}) {
    const std::string body = FormBody(fields);
    const double ms = TimeOneRequest(body, 5);
    if (ms < 0) return 1;
    std::printf("%9zu %8zu KB %12.1f %14.0f\n", fields, body.size() / 1024, ms,
                ms * 1e6 / static_cast<double>(fields));
  }
  return 0;
}
