/*
 * Builds the text of a metrics scrape by appending to one string. MetricsExposition passes a fresh
 * writer to the registry, whose Collect calls back into it. A family's header goes before its
 * samples, the order Single keeps.
 */
#include "metrics/exposition.h"

#include <cmath>
#include <cstdio>

#include "metrics/metrics.h"

namespace quorlin {

namespace {

// A raw line feed would end the HELP line early. Backslashes are doubled so that a backslash
// followed by n in the help stays distinct from an escaped line feed.
void AppendHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendValue(std::string& out, double value) {
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // For example, 3.0 gives "3" and 0.25 gives "0.25", while 1e15 falls to the second form and
  // gives "1e+15".
  char text[32];
  // Whole numbers (counts, bytes) as integers; others to ten digits.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.10g", value);
  }
  out += text;
}

}  // namespace

void TMetricWriter::Family(std::string_view name, std::string_view help, std::string_view type) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  AppendHelp(text_, help);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void TMetricWriter::Sample(std::string_view name, std::string_view labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    text_ += labels;
    text_ += '}';
  }
  text_ += ' ';
  AppendValue(text_, value);
  text_ += '\n';
}

void TMetricWriter::Single(std::string_view name, std::string_view help, std::string_view type,
                           double value) {
  Family(name, help, type);
  Sample(name, "", value);
}

std::string MetricsExposition() {
  TMetricWriter writer;
  MetricsRegistry().Collect(writer);
  return writer.Text();
}

}  // namespace quorlin
