// Readiness: whether the services a server needs to answer its requests (the
// default database, Redis for sessions) answer now. The host names the checks;
// the server asks at its readiness path (Server.ReadyPath) and answers 200 or
// 503 from the report, before any request handling, so that a probe costs no
// session and no pipeline.
//
// Each check runs on a thread of its own, so that a service that does not
// answer holds neither the asking I/O thread past the bound nor the other
// checks. A report reuses a check's result while it is younger than kFresh
// (a crowd of probes costs one check); otherwise it starts the check again and
// waits for it until `bound` after that start. A check still running then is
// reported down ("no answer within N ms"); a later report does not wait for
// it again, but reports it down until it has answered.
//
// Thread safety: Report may be called from several threads at once; one lock
// per check guards its state. The destructor waits for a check that is
// running to return.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorlin {

struct TReadinessCheck {
  // Names the service in the report ("database", "redis").
  std::string name;
  // Returns "" when the service answers, else why it does not; may throw
  // (the exception's text is the reason). Runs on the check's own thread.
  std::function<std::string()> run;
};

class TReadiness {
 public:
  static constexpr std::chrono::milliseconds kFresh{100};

  TReadiness(std::vector<TReadinessCheck> checks, std::chrono::milliseconds bound);
  ~TReadiness();
  TReadiness(const TReadiness&) = delete;
  TReadiness& operator=(const TReadiness&) = delete;

  // The checks that are down, each with its reason, in the order the checks
  // were given; empty when every service answers.
  std::vector<std::pair<std::string, std::string>> Report();

  // The JSON body of a report: {"status":"ready"}, or {"status":"not ready",
  // "down":{name:reason,...}}.
  static std::string ReportJson(const std::vector<std::pair<std::string, std::string>>& down);

 private:
  struct TProbe;
  std::chrono::milliseconds bound_;
  std::vector<std::unique_ptr<TProbe>> probes_;
};

}  // namespace quorlin
