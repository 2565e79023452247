// The Prometheus text exposition format (version 0.0.4): what a scrape of the
// metrics path reads. Rooms that count never see it; collectors write their
// values through a TMetricWriter.
//
// A writer belongs to one scrape on one thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class TMetricWriter {
 public:
  // Starts a family: its "# HELP" and "# TYPE" lines (type "counter", "gauge"
  // or "histogram"). Line feeds and backslashes in the help are escaped.
  void Family(std::string_view name, std::string_view help, std::string_view type);
  // One sample line: name{labels} value; `labels` as RenderLabels writes
  // them (metrics/metrics.h), "" for none.
  void Sample(std::string_view name, std::string_view labels, double value);
  // A family of one unlabelled sample.
  void Single(std::string_view name, std::string_view help, std::string_view type, double value);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The exposition of every metric of the process registry.
std::string MetricsExposition();

}  // namespace quorlin
