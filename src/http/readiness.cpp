/*
 * Keeps one long-lived thread per check and turns the latest answers into a list of failing
 * services. Report goes over the probes twice: it first starts each check whose answer is missing
 * or stale, then waits for each, so slow checks overlap instead of adding up. Both sides meet in
 * two round numbers guarded by the probe's mutex; equal numbers mean that no check is pending.
 */
#include "http/readiness.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "common/json.h"

namespace quorlin {

// One check and the thread that runs it. Rounds are numbered: Report asks for
// a round by raising `asked`, the thread answers it by setting `answered`.
struct TReadiness::TProbe {
  using Clock = std::chrono::steady_clock;

  explicit TProbe(TReadinessCheck given) : check(std::move(given)), worker([this] { Run(); }) {}
  ~TProbe() {
    {
      // Set under the mutex, so the worker cannot test its condition, miss this change and then
      // sleep through the notification.
      const std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    worker.join();
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || asked != answered; });
      if (stopping) return;
      const uint64_t round = asked;
      // The check runs unlocked, so a Report can reach its deadline and leave while the check
      // still hangs.
      lock.unlock();
      std::string problem;
      try {
        problem = check.run();
      } catch (const std::exception& error) {
        problem = error.what();
        // An empty result means a healthy service, so an exception without text needs a reason
        // here.
        if (problem.empty()) problem = "failed";
      } catch (...) {
        problem = "unknown error";
      }
      lock.lock();
      answered = round;
      answered_at = Clock::now();
      result = std::move(problem);
      changed.notify_all();
    }
  }

  const TReadinessCheck check;
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t asked = 0;
  uint64_t answered = 0;
  Clock::time_point asked_at{};
  Clock::time_point answered_at{};
  std::string result;
  bool stopping = false;
  std::thread worker;  // last: it starts once the members above exist
};

TReadiness::TReadiness(std::vector<TReadinessCheck> checks, std::chrono::milliseconds bound)
    : bound_(bound) {
  for (TReadinessCheck& check : checks) {
    probes_.push_back(std::make_unique<TProbe>(std::move(check)));
  }
}

TReadiness::~TReadiness() = default;

std::vector<std::pair<std::string, std::string>> TReadiness::Report() {
  const auto now = TProbe::Clock::now();
  for (const auto& probe : probes_) {
    const std::lock_guard<std::mutex> lock(probe->mutex);
    const bool idle = probe->asked == probe->answered;
    // Zero answered means the check never ran. With 4 asked and 4 answered, an answer 40 ms old is
    // reused, and one 100 ms old raises asked to 5.
    if (idle && (probe->answered == 0 || now - probe->answered_at >= kFresh)) {
      ++probe->asked;
      probe->asked_at = now;
      probe->changed.notify_all();
    }
  }
  std::vector<std::pair<std::string, std::string>> down;
  for (const auto& probe : probes_) {
    std::unique_lock<std::mutex> lock(probe->mutex);
    // The deadline counts from the start of the round: with a bound of 500 ms, a report arriving
    // 300 ms into it waits at most 200 ms more.
    const bool done = probe->changed.wait_until(lock, probe->asked_at + bound_,
                                                [&] { return probe->answered == probe->asked; });
    if (!done) {
      down.emplace_back(probe->check.name,
                        "no answer within " + std::to_string(bound_.count()) + " ms");
    } else if (!probe->result.empty()) {
      down.emplace_back(probe->check.name, probe->result);
    }
  }
  return down;
}

std::string TReadiness::ReportJson(const std::vector<std::pair<std::string, std::string>>& down) {
  TJsonValue body = TJsonValue::Object();
  body.Add("status", TJsonValue::String(down.empty() ? "ready" : "not ready"));
  if (!down.empty()) {
    TJsonValue services = TJsonValue::Object();
    for (const auto& [name, reason] : down) services.Add(name, TJsonValue::String(reason));
    body.Add("down", std::move(services));
  }
  return body.ToJson();
}

}  // namespace quorlin
