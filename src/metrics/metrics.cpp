/*
 * Keeps the process's counters, gauges and histograms and renders them for a scrape. Counting code
 * gets a metric by name from the registry under its mutex, then updates it through the returned
 * reference without that mutex. Collect later walks the entries under the mutex, reads their
 * values and passes them to a TMetricWriter, then runs the added collectors. Histograms and
 * labelled counters rest on atomics, so a scrape can run while other threads count.
 */
#include "metrics/metrics.h"

#include <algorithm>
#include <stdexcept>

#include "metrics/exposition.h"

namespace quorlin {

namespace {

enum TKind : int { kCounter, kGauge, kHistogram, kLabelled };

// An unescaped quote would end the value early: a"b is written as a\"b.
void AppendLabelValue(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// Pairs names and values by position: names method and code with values GET and 200 give
// method="GET",code="200". Surplus values are dropped, and names without a value are left out.
void AppendLabels(std::string& out, const std::vector<std::string>& names,
                  std::initializer_list<std::string_view> values) {
  size_t i = 0;
  for (const std::string_view value : values) {
    if (i >= names.size()) break;
    if (i > 0) out += ',';
    out += names[i++];
    out += "=\"";
    AppendLabelValue(out, value);
    out += '"';
  }
}

// std::to_string writes six decimals, so a bound finer than a microsecond loses digits here. A
// whole bound also loses its point: 10 goes from "10.000000" through "10." to "10".
std::string BoundText(double bound) {
  std::string text = std::to_string(bound);
  // "0.005000" -> "0.005": the bucket names Prometheus users expect.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace

std::string RenderLabels(const std::vector<std::string>& names,
                         std::initializer_list<std::string_view> values) {
  std::string out;
  AppendLabels(out, names, values);
  return out;
}

// ---- THistogram

THistogram::THistogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(new std::atomic<uint64_t>[bounds_.size() + 1]) {
  // Bounds are given in seconds and kept as whole nanoseconds too, so Observe compares integers.
  // They must be in ascending order for its binary search.
  for (const double bound : bounds_) bounds_ns_.push_back(static_cast<int64_t>(bound * 1e9));
  for (size_t i = 0; i <= bounds_.size(); ++i) buckets_[i].store(0, std::memory_order_relaxed);
}

// A negative duration counts as zero. lower_bound finds the first bound not below the value, so a
// value equal to a bound falls in that bound's bucket, as the "le" label requires. With bounds
// 0.005 and 0.01, 5 ms goes to bucket 0, 7 ms to bucket 1 and 20 ms to the extra last bucket.
void THistogram::Observe(std::chrono::nanoseconds duration) {
  const int64_t ns = std::max<int64_t>(duration.count(), 0);
  const size_t index = static_cast<size_t>(
      std::lower_bound(bounds_ns_.begin(), bounds_ns_.end(), ns) - bounds_ns_.begin());
  // Each bucket holds only its own range; Collect makes the running totals. The three additions
  // are separate, so a concurrent reader may see one before the others.
  buckets_[index].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

double THistogram::SumSeconds() const {
  return static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
}

// ---- TLabelledCounters

TLabelledCounters::TLabelledCounters(std::vector<std::string> label_names)
    : label_names_(std::move(label_names)), slots_(new std::atomic<TNode*>[kSlots]) {
  for (size_t i = 0; i < kSlots; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
  std::string other;
  // The overflow set gives every label name the value "other", so its sample has the same label
  // names as a full set.
  for (size_t i = 0; i < label_names_.size(); ++i) {
    if (i > 0) other += ',';
    other += label_names_[i] + "=\"other\"";
  }
  other_.labels = std::move(other);
}

// The slots own their nodes. No thread may still use a counter returned by With once this runs.
TLabelledCounters::~TLabelledCounters() {
  for (size_t i = 0; i < kSlots; ++i) delete slots_[i].load(std::memory_order_relaxed);
}

// Finds or adds a label set in a fixed hash table with linear probing and no lock. Nodes are not
// moved or removed before the destructor, so a caller may keep the returned reference for the life
// of this object.
TCounter& TLabelledCounters::With(std::initializer_list<std::string_view> values) {
  // The key is the rendered label text: one buffer per thread, so that a
  // count of a known set allocates nothing.
  thread_local std::string key;
  key.clear();
  AppendLabels(key, label_names_, values);
  const size_t hash = std::hash<std::string_view>()(key);
  for (size_t probe = 0; probe < kSlots; ++probe) {
    // The mask wraps the probe round to the table's start, which works only while kSlots is a
    // power of two. With 8 slots, a hash of 6 would try 6, 7, 0 and so on.
    std::atomic<TNode*>& slot = slots_[(hash + probe) & (kSlots - 1)];
    TNode* node = slot.load(std::memory_order_acquire);
    if (node == nullptr) {
      // At the limit, a new set shares the overflow counter, while sets already stored are still
      // found and keep their own.
      if (sets_.load(std::memory_order_relaxed) >= kMaxSets) return other_.counter;
      auto made = std::make_unique<TNode>();
      made->labels = key;
      // The labels are filled in before the exchange publishes the node, and the acquire load
      // above relies on that order. If the exchange fails, the unused node is freed at the end of
      // this block.
      if (slot.compare_exchange_strong(node, made.get(), std::memory_order_acq_rel)) {
        sets_.fetch_add(1, std::memory_order_relaxed);
        return made.release()->counter;
      }
      // Another thread filled the slot first; `node` is its set.
    }
    // Different sets can land on the same slot, so the full text decides; a mismatch moves on to
    // the next slot.
    if (node->labels == key) return node->counter;
  }
  return other_.counter;
}

// Visits sets in slot order, not sorted. The overflow set appears only once something has been
// counted in it.
void TLabelledCounters::ForEach(
    const std::function<void(const std::string& labels, const TCounter&)>& visit) const {
  for (size_t i = 0; i < kSlots; ++i) {
    const TNode* node = slots_[i].load(std::memory_order_acquire);
    if (node != nullptr) visit(node->labels, node->counter);
  }
  if (other_.counter.Value() > 0) visit(other_.labels, other_.counter);
}

// ---- TMetricsRegistry

struct TMetricsRegistry::TEntry {
  // Tells which one of the pointers below is filled; Collect follows that pointer without a null
  // test.
  int kind = kCounter;
  std::string help;
  double scale = 1.0;
  std::unique_ptr<TCounter> counter;
  std::unique_ptr<TGauge> gauge;
  std::unique_ptr<THistogram> histogram;
  std::unique_ptr<TLabelledCounters> labelled;
};

// Defined here, where TEntry is complete, because destroying the map's unique_ptr values needs the
// full type.
TMetricsRegistry::TMetricsRegistry() = default;
TMetricsRegistry::~TMetricsRegistry() = default;

// The caller must hold mutex_ and fill the new entry's metric before letting go. The help text of
// the first registration stays; a later one is ignored.
TMetricsRegistry::TEntry& TMetricsRegistry::Find(const std::string& name, const std::string& help,
                                                 int kind) {
  std::unique_ptr<TEntry>& entry = entries_[name];
  if (!entry) {
    entry = std::make_unique<TEntry>();
    entry->kind = kind;
    entry->help = help;
  } else if (entry->kind != kind) {
    throw std::logic_error("metric " + name + " is registered as another kind");
  }
  return *entry;
}

TCounter& TMetricsRegistry::Counter(const std::string& name, const std::string& help) {
  const std::lock_guard<std::mutex> lock(mutex_);
  TEntry& entry = Find(name, help, kCounter);
  if (!entry.counter) entry.counter = std::make_unique<TCounter>();
  return *entry.counter;
}

TGauge& TMetricsRegistry::Gauge(const std::string& name, const std::string& help) {
  const std::lock_guard<std::mutex> lock(mutex_);
  TEntry& entry = Find(name, help, kGauge);
  if (!entry.gauge) entry.gauge = std::make_unique<TGauge>();
  return *entry.gauge;
}

// Only the first call's bounds count; later calls with the same name get the existing histogram.
THistogram& TMetricsRegistry::Histogram(const std::string& name, const std::string& help,
                                        std::vector<double> bounds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  TEntry& entry = Find(name, help, kHistogram);
  if (!entry.histogram) entry.histogram = std::make_unique<THistogram>(std::move(bounds));
  return *entry.histogram;
}

TLabelledCounters& TMetricsRegistry::LabelledCounters(const std::string& name,
                                                      const std::string& help,
                                                      std::vector<std::string> label_names,
                                                      double scale) {
  const std::lock_guard<std::mutex> lock(mutex_);
  TEntry& entry = Find(name, help, kLabelled);
  // Unlike the label names, the scale is set anew by each call, so the latest one applies to the
  // whole family.
  entry.scale = scale;
  if (!entry.labelled) entry.labelled = std::make_unique<TLabelledCounters>(std::move(label_names));
  return *entry.labelled;
}

// Adding under a key already present replaces the earlier collector.
void TMetricsRegistry::AddCollector(const std::string& key, TCollector collector) {
  const std::lock_guard<std::mutex> lock(mutex_);
  collectors_[key] = std::move(collector);
}

// The mutex is held throughout, collectors included, so a collector must not call back into this
// registry: std::mutex is not recursive and the thread would deadlock.
void TMetricsRegistry::Collect(TMetricWriter& writer) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, entry] : entries_) {
    switch (entry->kind) {
      case kCounter:
        writer.Single(name, entry->help, "counter", static_cast<double>(entry->counter->Value()));
        break;
      case kGauge:
        writer.Single(name, entry->help, "gauge", static_cast<double>(entry->gauge->Value()));
        break;
      case kLabelled:
        writer.Family(name, entry->help, "counter");
        entry->labelled->ForEach([&](const std::string& labels, const TCounter& counter) {
          writer.Sample(name, labels, static_cast<double>(counter.Value()) * entry->scale);
        });
        break;
      case kHistogram: {
        const THistogram& histogram = *entry->histogram;
        writer.Family(name, entry->help, "histogram");
        const std::string bucket = name + "_bucket";
        // Each "le" sample includes all smaller buckets: counts of 2, 1 and 4 are written as 2, 3
        // and 7.
        uint64_t cumulative = 0;
        for (size_t i = 0; i <= histogram.Bounds().size(); ++i) {
          cumulative += histogram.BucketCount(i);
          const std::string le =
              i < histogram.Bounds().size() ? BoundText(histogram.Bounds()[i]) : "+Inf";
          writer.Sample(bucket, "le=\"" + le + "\"", static_cast<double>(cumulative));
        }
        writer.Sample(name + "_sum", "", histogram.SumSeconds());
        // Uses the running total, not the histogram's own count, so that it equals the "+Inf"
        // bucket even while other threads observe.
        writer.Sample(name + "_count", "", static_cast<double>(cumulative));
        break;
      }
    }
  }
  for (const auto& [key, collector] : collectors_) collector(writer);
}

TMetricsRegistry& MetricsRegistry() {
  static TMetricsRegistry* registry = new TMetricsRegistry();  // outlives every counting thread
  return *registry;
}

}  // namespace quorlin
