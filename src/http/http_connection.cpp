/*
 * Supplies the connections with one process-wide set of metrics, their status label and the HTTPS
 * redirect address.
 */
#include "http/http_connection.h"

namespace quorlin {

THttpMetrics& HttpMetrics() {
  static THttpMetrics metrics;
  return metrics;
}

std::string_view StatusClass(unsigned status) {
  static constexpr std::string_view kClasses[] = {"0xx", "1xx", "2xx", "3xx", "4xx",
                                                  "5xx", "6xx", "7xx", "8xx", "9xx"};
  // Capped to stay inside the table: 1234 gives "9xx".
  return kClasses[std::min(status / 100, 9u)];
}

std::string HttpsLocation(std::string_view host, std::string_view fallback_host, uint16_t port,
                          std::string_view target) {
  if (host.starts_with('[')) {
    // Without a closing bracket, npos + 1 wraps to 0: the host becomes empty and the fallback is
    // used.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) host = fallback_host;
  std::string location = "https://";
  location += host;
  if (port != 443) location += ":" + std::to_string(port);
  // A target such as "*" cannot follow a host, so the root is used.
  location += target.starts_with('/') ? target : "/";
  return location;
}

}  // namespace quorlin
