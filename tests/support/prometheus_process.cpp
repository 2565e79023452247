/*
 * Runs a Prometheus child that scrapes one target, and reads its findings back over its HTTP API.
 * The constructor writes the configuration, forks, and polls the readiness endpoint, so queries
 * can be sent as soon as it returns. Both query methods go through one helper that turns a failed
 * request into an empty optional, and then walk the JSON answer, checking that each member exists.
 * The child's output goes to a file in the temporary folder, which supplies the text of the
 * startup error.
 */
#include "support/prometheus_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {

namespace {

// A port of 127.0.0.1 that nothing listens on, below Linux's ephemeral range
// (32768 up), so that no outgoing connection of the test holds it.
uint16_t FreePortBelowEphemeral() {
  // Random picks make it unlikely that test programs running side by side choose the same port;
  // nothing reserves the port between this probe and the moment Prometheus binds it.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 32767);
  for (int i = 0; i < 100; ++i) {
    const auto port = static_cast<uint16_t>(ports(random));
    if (!PortAccepts(port)) return port;
  }
  throw std::runtime_error("no free port below 32768");
}

// Folds a missing reply, a status other than 200, unparsable JSON and a std::runtime_error into
// nullopt, so callers have one failure case; other exception types pass through.
std::optional<TJsonValue> GetJson(uint16_t port, const std::string& target) {
  try {
    const auto reply = Fetch(port, "GET", target);
    TJsonValue value;
    if (!reply || reply->status != 200 || !ParseJson(reply->body, value)) return std::nullopt;
    return value;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace

TPrometheusProcess::TPrometheusProcess(uint16_t target_port, const std::string& metrics_path)
    : port_(FreePortBelowEphemeral()) {
  // Prometheus rejects a scrape timeout longer than the scrape interval, so change these two
  // values together.
  dir_.Write("prometheus.yml",
             "global:\n"
             "  scrape_interval: 1s\n"
             "  scrape_timeout: 1s\n"
             "  evaluation_interval: 1s\n"
             "scrape_configs:\n"
             "  - job_name: quorlin\n"
             "    metrics_path: " +
                 metrics_path +
                 "\n"
                 "    static_configs:\n"
                 "      - targets: ['127.0.0.1:" +
                 std::to_string(target_port) + "']\n");
  const std::string dir = dir_.path();
  const std::string config = "--config.file=" + dir + "prometheus.yml";
  const std::string storage = "--storage.tsdb.path=" + dir + "data";
  const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
  const std::string log = dir + "prometheus.log";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the log cannot be opened, the child keeps the test's own output streams and Log() returns
    // an empty string.
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    const std::vector<const char*> argv = {"prometheus", config.c_str(), storage.c_str(),
                                           listen.c_str(), nullptr};
    ::execvp("prometheus", const_cast<char* const*>(argv.data()));
    ::execv("/usr/bin/prometheus", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // An open port is not enough: Prometheus listens before it can serve queries and answers with
  // another status until then, so only a 200 ends the wait.
  for (;;) {
    try {
      const auto ready = Fetch(port_, "GET", "/-/ready");
      if (ready && ready->status == 200) break;
    } catch (const std::runtime_error&) {
      // not listening yet
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when the constructor throws, so the child is reaped here;
      // Log() is read while dir_ still exists.
      TerminateChild(pid_);
      pid_ = -1;
      throw std::runtime_error("prometheus did not become ready:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TPrometheusProcess::~TPrometheusProcess() {
  if (pid_ > 0) TerminateChild(pid_);
}

// Takes the sample from data.result[0].value, a pair of timestamp and value in which the value is
// a string: for [1.5, "42"] the method returns 42.0. Further samples are ignored, so a query
// should select a single series.
std::optional<double> TPrometheusProcess::Query(const std::string& promql) const {
  // PromQL contains braces, quotes and operators that would break the request target unless
  // encoded.
  const auto answer = GetJson(port_, "/api/v1/query?query=" + UrlEncode(promql));
  if (!answer) return std::nullopt;
  const TJsonValue* data = answer->Find("data");
  const TJsonValue* result = data != nullptr ? data->Find("result") : nullptr;
  if (result == nullptr || result->items().empty()) return std::nullopt;
  const TJsonValue* value = result->items().front().Find("value");
  if (value == nullptr || value->items().size() != 2) return std::nullopt;
  return std::stod(value->items()[1].ValueText());
}

// The configuration names one target, so the first active entry is the one wanted. Results look
// like "up" or "down: <error>"; "no answer" means the API call failed, and "no target" that no
// active target was listed, as can happen just after the start.
std::string TPrometheusProcess::TargetHealth() const {
  const auto answer = GetJson(port_, "/api/v1/targets");
  if (!answer) return "no answer";
  const TJsonValue* data = answer->Find("data");
  const TJsonValue* active = data != nullptr ? data->Find("activeTargets") : nullptr;
  if (active == nullptr || active->items().empty()) return "no target";
  const TJsonValue& target = active->items().front();
  const TJsonValue* health = target.Find("health");
  const TJsonValue* error = target.Find("lastError");
  return (health != nullptr ? health->ValueText() : "?") +
         (error != nullptr && !error->ValueText().empty() ? ": " + error->ValueText() : "");
}

}  // namespace quorlin::testing
