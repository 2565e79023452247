#include "route/request_path.h"

#include <algorithm>

namespace quorlin {

bool IsSafeRequestPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string NormaliseRequestPath(std::string_view path) {
  std::string out = "/";
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      out += segment;
      out += '/';
    }
    start = end + 1;
  }
  // The trailing separator stays only where the path had one (or ended in ".").
  const bool directory =
      !path.empty() && (path.back() == '/' || path.back() == '\\' || path.ends_with("/.") ||
                        path.ends_with("\\.") || path == ".");
  if (out.size() > 1 && !directory) out.pop_back();
  return out;
}

}  // namespace quorlin
