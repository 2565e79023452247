/*
 * Registers three named collectors whose callbacks do the reading, so this code keeps no metric
 * values of its own. Two callbacks ask the process-wide pools for their counts, and the third
 * reads the kernel's figures under /proc/self. A figure that cannot be read is left out rather
 * than reported as zero, and the remaining ones are still written.
 */
#include "app/host_metrics.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "db/pool.h"
#include "metrics/exposition.h"
#include "metrics/metrics.h"
#include "session/session_pool.h"

namespace quorlin {

namespace {

void WriteProcessMetrics(TMetricWriter& writer) {
  // statm: sizes in pages, the second the resident set.
  long pages = 0;
  long resident = 0;
  // The product turns pages into bytes: 5000 resident pages of 4096 bytes give 20480000.
  if (std::ifstream statm("/proc/self/statm"); statm >> pages >> resident) {
    writer.Single("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
                  static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)));
  }
  // stat: utime and stime (fields 14 and 15) in clock ticks, after the
  // command name in parentheses, which may itself hold blanks.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name even when the name holds one itself, as in "(a) b)",
  // because the fields after it contain none.
  const size_t after_name = text.rfind(')');
  unsigned long long user = 0;
  unsigned long long system = 0;
  // The starred conversions skip the state letter (field 3) and fields 4 to 13 without being
  // counted, so a full match returns 2.
  if (after_name != std::string::npos &&
      std::sscanf(text.c_str() + after_name + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) == 2) {
    // With 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
    writer.Single("process_cpu_seconds_total", "User and system CPU time spent in seconds.",
                  "counter",
                  static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  }
  std::error_code error;
  size_t descriptors = 0;
  // The error_code forms keep a failed listing from throwing; the partial count is then not
  // written.
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++descriptors;
  }
  if (!error) {
    writer.Single("process_open_fds", "Open file descriptors.", "gauge",
                  static_cast<double>(descriptors));
  }
}

}  // namespace

void AddHostMetricCollectors() {
  // One Counts() call feeds both samples, so the two states come from the same reading.
  MetricsRegistry().AddCollector("host.db_pool", [](TMetricWriter& writer) {
    const TDBPool::TCounts counts = DBPool().Counts();
    writer.Family("quorlin_db_pool_contexts",
                  "Database pool contexts (one connection per definition each), by state.",
                  "gauge");
    writer.Sample("quorlin_db_pool_contexts", "state=\"in_use\"",
                  static_cast<double>(counts.in_use));
    writer.Sample("quorlin_db_pool_contexts", "state=\"idle\"", static_cast<double>(counts.idle));
  });
  MetricsRegistry().AddCollector("host.sessions", [](TMetricWriter& writer) {
    writer.Family("quorlin_sessions", "Sessions this server lists, by store.", "gauge");
    writer.Sample("quorlin_sessions",
                  Config().SessionToRedis ? "store=\"redis\"" : "store=\"memory\"",
                  static_cast<double>(SessionPool().Count()));
  });
  MetricsRegistry().AddCollector("host.process", WriteProcessMetrics);
}

}  // namespace quorlin
