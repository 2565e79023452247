// A minimal INI file: sections of "key=value" lines, read whole and written
// back whole. Used for mvc.ini. Not shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin {

class TIniFile {
 public:
  // Reads `path` when it exists; a missing file is an empty one.
  explicit TIniFile(std::string path);

  // The value of `key` in `section` (names compared without letter case), or `fallback`.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Sets the value and writes the whole file at once; false when it cannot be written.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };

  bool Save() const;

  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace quorlin
