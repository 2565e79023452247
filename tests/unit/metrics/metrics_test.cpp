/*
 * Checks that counters, gauges and histograms hold their values and are written out in the text
 * format that Prometheus scrapes. A TMetricsRegistry hands out references to its metrics, which
 * the tests update directly, and Collect later writes the current values to a TMetricWriter.
 * Labelled counters are also tested alone, for concurrent use and for their limit on label sets.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "metrics/exposition.h"

namespace quorlin {
namespace {

std::string Exposition(const TMetricsRegistry& registry) {
  TMetricWriter writer;
  registry.Collect(writer);
  return writer.Text();
}

TEST(LabelledCounters, CountsFromManyThreadsWithoutLosingAny) {
  TLabelledCounters counters({"route"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Looks the counter up on each pass, so finding or creating a label set races as well as
      // adding. Each of 8 threads adds 5000 to either route, 40000 in all.
      for (int i = 0; i < 10000; ++i) counters.With({i % 2 == 0 ? "/a" : "/b"}).Add();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counters.With({"/a"}).Value(), 40000u);
  EXPECT_EQ(counters.With({"/b"}).Value(), 40000u);
}

TEST(LabelledCounters, PastTheLimitEverythingCountsAsOther) {
  TLabelledCounters counters({"route", "status"});
  // Every route is new, so the first kMaxSets get a counter each and the last 100 share the one
  // labelled other.
  for (size_t i = 0; i < TLabelledCounters::kMaxSets + 100; ++i) {
    counters.With({"/r" + std::to_string(i), "2xx"}).Add();
  }
  size_t sets = 0;
  uint64_t other = 0;
  counters.ForEach([&](const std::string& labels, const TCounter& counter) {
    ++sets;
    if (labels == "route=\"other\",status=\"other\"") other = counter.Value();
  });
  // The shared set comes on top of the limit.
  EXPECT_EQ(sets, TLabelledCounters::kMaxSets + 1);
  EXPECT_EQ(other, 100u);
}

TEST(MetricsRegistry, WritesTheTextFormat) {
  TMetricsRegistry registry;
  registry.Counter("c_total", "A count.\nSecond line.").Add(3);
  registry.Gauge("g", "A level.").Set(-2);
  registry.LabelledCounters("l_total", "By label.", {"path"}).With({"a\"b\\c\nd"}).Add();
  // The last argument scales the value when it is written: 1500000000 times 1e-9 is 1.5.
  registry.LabelledCounters("ns_total", "Scaled.", {"d"}, 1e-9).With({"x"}).Add(1500000000);
  THistogram& histogram = registry.Histogram("h_seconds", "Durations.", {0.001, 0.1});
  // Observes 0.0005, 0.05 and 1 second, one per bucket. Buckets are cumulative, so they read 1, 2
  // and 3, and the sum is 1.0505.
  histogram.Observe(std::chrono::microseconds(500));
  histogram.Observe(std::chrono::milliseconds(50));
  histogram.Observe(std::chrono::seconds(1));
  registry.AddCollector("extra", [](TMetricWriter& writer) {
    writer.Single("x_bytes", "Read at the scrape.", "gauge", 42);
  });
  // Metrics come in name order, not in the order they were registered: h_seconds was added after
  // l_total but is written before it.
  EXPECT_EQ(Exposition(registry),
            "# HELP c_total A count.\\nSecond line.\n"
            "# TYPE c_total counter\n"
            "c_total 3\n"
            "# HELP g A level.\n"
            "# TYPE g gauge\n"
            "g -2\n"
            "# HELP h_seconds Durations.\n"
            "# TYPE h_seconds histogram\n"
            "h_seconds_bucket{le=\"0.001\"} 1\n"
            "h_seconds_bucket{le=\"0.1\"} 2\n"
            "h_seconds_bucket{le=\"+Inf\"} 3\n"
            "h_seconds_sum 1.0505\n"
            "h_seconds_count 3\n"
            "# HELP l_total By label.\n"
            "# TYPE l_total counter\n"
            "l_total{path=\"a\\\"b\\\\c\\nd\"} 1\n"
            "# HELP ns_total Scaled.\n"
            "# TYPE ns_total counter\n"
            "ns_total{d=\"x\"} 1.5\n"
            "# HELP x_bytes Read at the scrape.\n"
            "# TYPE x_bytes gauge\n"
            "x_bytes 42\n");
}

TEST(MetricsRegistry, OneNameIsOneMetricOfOneKind) {
  TMetricsRegistry registry;
  TCounter& first = registry.Counter("n_total", "help");
  // Asking again returns the same object, so separate pieces of code can share a counter by its
  // name.
  EXPECT_EQ(&registry.Counter("n_total", "help"), &first);
  EXPECT_THROW(registry.Gauge("n_total", "help"), std::logic_error);
}

}  // namespace
}  // namespace quorlin
