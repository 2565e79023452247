// One figure of a benchmark against its peer, in the line that bench/run-all.sh
// gathers into its table (bench/lib.sh's bench_result writes the same):
//   FIGURE: OURS / PEER = RATIOx (target OP TARGETx, met|NOT met)
// OP is ">=" where more is better (rates), "<=" where less is (times, memory).
#pragma once

#include <cstdio>

inline bool PrintBenchResult(const char* figure, double ours, double peer, bool more_is_better,
                             double target) {
  const double ratio = peer > 0 ? ours / peer : 0;
  const bool met = more_is_better ? ratio >= target : ratio <= target;
  std::printf("%s: %.2f / %.2f = %.2fx (target %s %.2fx, %s)\n", figure, ours, peer, ratio,
              more_is_better ? ">=" : "<=", target, met ? "met" : "NOT met");
  return met;
}
