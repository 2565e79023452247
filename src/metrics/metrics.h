// The process's metrics: counters, gauges and histograms that any room counts
// into, and the exposition that a scrape reads (metrics/exposition.h).
//
// A room asks the registry once for the metric it counts into, under a name
// of its own, and keeps the reference; the registry owns every metric for the
// life of the process, so the reference never dangles:
//
//   static TCounter& hits = MetricsRegistry().Counter(
//       "quorlin_page_cache_hits_total", "Template pages served from the cache.");
//   hits.Add();
//
// Counting is lock-free: a counter, gauge or histogram bucket is a relaxed
// atomic, and a labelled counter finds the counter of its label values in an
// insert-only table without a lock (a new set of values allocates once). The
// values of a labelled family are bounded by the caller (a route key, never a
// raw path); past TLabelledCounters::kMaxSets sets, counts go to one set whose
// every value is "other", so a scanner cannot grow memory.
//
// Values that already exist elsewhere (the pool's contexts, the body budget,
// the process's memory) are read at the scrape by collectors a room registers.
//
// Thread safety: counting may happen on any thread at any time. Registration
// (Counter, Gauge, ..., AddCollector) takes the registry's lock, as does a
// scrape; collectors run under it and must not register.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin {

class TMetricWriter;

class TCounter {
 public:
  void Add(uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class TGauge {
 public:
  void Add(int64_t amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Set(int64_t value) { value_.store(value, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Durations counted into buckets with upper bounds in seconds (ascending),
// plus their count and sum.
class THistogram {
 public:
  explicit THistogram(std::vector<double> bounds);
  THistogram(const THistogram&) = delete;
  THistogram& operator=(const THistogram&) = delete;

  void Observe(std::chrono::nanoseconds duration);
  const std::vector<double>& Bounds() const { return bounds_; }
  // Observations up to bucket `index` alone (not cumulative); the last index
  // (Bounds().size()) is the bucket above every bound.
  uint64_t BucketCount(size_t index) const {
    return buckets_[index].load(std::memory_order_relaxed);
  }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  double SumSeconds() const;

 private:
  const std::vector<double> bounds_;
  std::vector<int64_t> bounds_ns_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> sum_ns_{0};
};

// Counters by the values of a fixed list of labels.
class TLabelledCounters {
 public:
  static constexpr size_t kMaxSets = 1024;

  explicit TLabelledCounters(std::vector<std::string> label_names);
  ~TLabelledCounters();
  TLabelledCounters(const TLabelledCounters&) = delete;
  TLabelledCounters& operator=(const TLabelledCounters&) = delete;

  // The counter of these label values (one per label name, in order).
  TCounter& With(std::initializer_list<std::string_view> values);
  // Each set of label values counted so far, as the exposition writes it
  // (name="value",...), with its counter.
  void ForEach(const std::function<void(const std::string& labels, const TCounter&)>& visit) const;

 private:
  struct TNode {
    std::string labels;
    TCounter counter;
  };
  static constexpr size_t kSlots = 2 * kMaxSets;  // a power of two, at most half full

  const std::vector<std::string> label_names_;
  std::unique_ptr<std::atomic<TNode*>[]> slots_;
  std::atomic<size_t> sets_{0};
  TNode other_;
};

// Label values written as the exposition writes them: name="value",...
// (backslash, quote and line feed escaped).
std::string RenderLabels(const std::vector<std::string>& names,
                         std::initializer_list<std::string_view> values);

class TMetricsRegistry {
 public:
  using TCollector = std::function<void(TMetricWriter&)>;

  TMetricsRegistry();
  ~TMetricsRegistry();
  TMetricsRegistry(const TMetricsRegistry&) = delete;
  TMetricsRegistry& operator=(const TMetricsRegistry&) = delete;

  // The metric registered under `name`, made now when it is new. A name
  // belongs to one kind: asking for it as another kind throws std::logic_error.
  TCounter& Counter(const std::string& name, const std::string& help);
  TGauge& Gauge(const std::string& name, const std::string& help);
  THistogram& Histogram(const std::string& name, const std::string& help,
                        std::vector<double> bounds);
  // A labelled family's counts are written times `scale` (1e-9: nanoseconds
  // counted, seconds shown).
  TLabelledCounters& LabelledCounters(const std::string& name, const std::string& help,
                                      std::vector<std::string> label_names, double scale = 1.0);
  // Adds a collector under `key`, replacing one added before under that key
  // (a server started again registers its own anew).
  void AddCollector(const std::string& key, TCollector collector);

  // Every metric and collector, written by `writer`.
  void Collect(TMetricWriter& writer) const;

 private:
  struct TEntry;
  TEntry& Find(const std::string& name, const std::string& help, int kind);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TEntry>> entries_;
  std::map<std::string, TCollector> collectors_;
};

// The process-wide registry (made on first use; never destroyed before the
// threads that count into it).
TMetricsRegistry& MetricsRegistry();

}  // namespace quorlin
