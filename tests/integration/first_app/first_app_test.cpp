// The README's "Your first application", as a reader would follow it: the
// server is built from the section's C++ block (see CMakeLists.txt), its table
// made at start from the section's migration, and every curl call of its
// console block run with bash against that server; each answer must be the one
// the README shows under the call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

// The text of the README block opened by the fence line "```" + `info`; empty
// (and a test failure) when there is none.
std::string Block(const std::string& readme, std::string_view info) {
  const std::string fence = "```" + std::string(info) + "\n";
  const size_t start = readme.find(fence);
  if (start == std::string::npos) {
    ADD_FAILURE() << "README.md has no block " << fence;
    return {};
  }
  const size_t body = start + fence.size();
  const size_t end = readme.find("\n```", body - 1);
  return readme.substr(body, end == std::string::npos ? std::string::npos : end - body + 1);
}

struct TCall {
  std::string command;   // after "$ "
  std::string expected;  // the lines under it, joined by "\n"
};

std::vector<TCall> Calls(const std::string& console) {
  std::vector<TCall> calls;
  size_t from = 0;
  while (from < console.size()) {
    size_t end = console.find('\n', from);
    if (end == std::string::npos) end = console.size();
    const std::string line = console.substr(from, end - from);
    from = end + 1;
    if (line.starts_with("$ ")) {
      calls.push_back({line.substr(2), {}});
    } else if (!calls.empty()) {
      calls.back().expected += (calls.back().expected.empty() ? "" : "\n") + line;
    }
  }
  return calls;
}

// Standard output of `command` run by bash, without its last line break.
std::string Output(const std::string& command) {
  const std::string line = "bash -c '" + ReplaceAllText(command, "'", "'\\''") + "'";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "(popen failed)";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(FirstApplication, AnswersEveryCallAsTheReadmeShows) {
  std::string readme;
  ASSERT_TRUE(ReadWholeFile(std::string(std::getenv("QUORLIN_SOURCE_DIR")) + "/README.md", readme));
  const std::string table = Block(readme, "sql site/sql/migrations/0003_notes.sql");
  const std::vector<TCall> calls = Calls(Block(readme, "console"));
  ASSERT_FALSE(table.empty());
  ASSERT_GE(calls.size(), 1U);

  TServerProcess::TOptions options;
  options.executable = QUORLIN_TEST_SERVER;
  options.prepare_site = [&table](const TempDir& base) {
    ReplaceFileAtomically(base.path() + "sql/migrations/0003_notes.sql", table, 0644);
  };
  const TServerProcess server(options);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  for (const TCall& call : calls) {
    EXPECT_EQ(Output(ReplaceAllText(call.command, "localhost:8001", address)), call.expected)
        << "$ " << call.command;
  }
}

}  // namespace
}  // namespace quorlin::testing
