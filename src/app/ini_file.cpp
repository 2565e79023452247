/*
 * Holds an INI file in memory as sections in file order, each with its pairs in order. The
 * constructor parses the file once, reads are answered from memory, and a write changes memory
 * first and then rewrites the file from it. Comments, blank lines and lines without '=' are not
 * stored, so the rewritten file does not contain them.
 */
#include "app/ini_file.h"

#include <strings.h>

#include <fstream>

#include "common/text.h"

namespace quorlin {

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = std::string(TrimText(line));
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      // "[ResPath]" has 9 characters, so the 7 between the brackets become the name.
      sections_.push_back({text.substr(1, text.size() - 2), {}});
      continue;
    }
    const size_t equals = text.find('=');
    // Only the first '=' splits, so "Path=a=b" gives the value "a=b". Pairs ahead of the first
    // section header have no section to go to and are skipped.
    if (equals == std::string::npos || sections_.empty()) continue;
    sections_.back().entries.emplace_back(std::string(TrimText(text.substr(0, equals))),
                                          std::string(TrimText(text.substr(equals + 1))));
  }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  for (const Section& s : sections_) {
    if (!SameText(s.name, section)) continue;
    for (const auto& [name, value] : s.entries) {
      if (SameText(name, key)) return value;
    }
  }
  return std::string(fallback);
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section* target = nullptr;
  for (Section& s : sections_) {
    if (SameText(s.name, section)) target = &s;
  }
  if (target == nullptr) target = &sections_.emplace_back(Section{std::string(section), {}});
  for (auto& [name, current] : target->entries) {
    if (SameText(name, key)) {
      current = value;
      return Save();
    }
  }
  target->entries.emplace_back(std::string(key), std::string(value));
  return Save();
}

bool TIniFile::Save() const {
  std::ofstream out(path_, std::ios::trunc);
  for (const Section& s : sections_) {
    out << '[' << s.name << "]\n";
    for (const auto& [name, value] : s.entries) out << name << '=' << value << '\n';
  }
  // A failed open leaves the stream in a failed state, so this result covers opening as well as
  // writing.
  return static_cast<bool>(out.flush());
}

}  // namespace quorlin
