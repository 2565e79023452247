// The values the host's process objects hold, read at each scrape of the
// metrics path (metrics/metrics.h collectors): the database pool's contexts,
// the sessions listed, and the process's resident memory, CPU time and open
// descriptors (from /proc/self). Registered at each server start.
#pragma once

namespace quorlin {

void AddHostMetricCollectors();

}  // namespace quorlin
