// The small template and SQL files of tests/unit/view/fixtures, read as bytes.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace quorlin::testing {

inline std::string ReadFixture(const std::string& name) {
  const char* source = std::getenv("QUORLIN_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/unit/view/fixtures/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quorlin::testing
