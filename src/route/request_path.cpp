#include "route/request_path.h"

#include <algorithm>

namespace quorlin {

namespace {

// The position of the first "/" or "\\" in `path` at or after `start`; the
// path's size when there is none.
size_t NextSeparator(std::string_view path, size_t start) {
  const auto separator =
      std::find_if(path.begin() + static_cast<std::ptrdiff_t>(std::min(start, path.size())),
                   path.end(), [](char c) { return c == '/' || c == '\\'; });
  return static_cast<size_t>(separator - path.begin());
}

}  // namespace

bool IsSafeRequestPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = NextSeparator(path, start);
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string NormaliseRequestPath(std::string_view path) {
  std::string out = "/";
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = NextSeparator(path, start);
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
