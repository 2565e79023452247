// Runs Prometheus (Debian's `prometheus` binary) for integration tests: one
// process with a configuration of its own that scrapes one target every
// second, its storage in a temporary folder, listening on a free port of
// 127.0.0.1 below the ephemeral range. Waits until it is ready; the destructor
// stops it and removes the folder. The package's own service plays no part.
//
// One object per server; not shareable between threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quorlin::testing {

class TPrometheusProcess {
 public:
  // Scrapes http://127.0.0.1:<target_port><metrics_path> as job "quorlin".
  // Throws std::runtime_error (with its log) when Prometheus does not start.
  TPrometheusProcess(uint16_t target_port, const std::string& metrics_path);
  ~TPrometheusProcess();
  TPrometheusProcess(const TPrometheusProcess&) = delete;
  TPrometheusProcess& operator=(const TPrometheusProcess&) = delete;

  uint16_t port() const { return port_; }
  // The value of the first sample of an instant query (PromQL) through the
  // HTTP API; nullopt when the query has no sample or fails.
  std::optional<double> Query(const std::string& promql) const;
  // The health of the scrape target as Prometheus saw it ("up", "down",
  // "unknown"), with its last error when there is one.
  std::string TargetHealth() const;
  std::string Log() const { return dir_.Read("prometheus.log"); }

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorlin::testing
