// An application folder through the top-level build: quorlin --new-app writes
// apps/memo into a copy of the tree, the build of that copy finds it (nothing
// else edited), links it into its quorlin, and that server answers the
// application's routes (without the whole-archive link they would be 404).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {
namespace {

namespace fs = std::filesystem;

// A folder below this build's folder (so that the compiler cache sees the
// same relative paths as in this build), removed at the end.
class ScratchTree {
 public:
  ScratchTree() : path_(std::string(QUORLIN_SCRATCH_DIR) + "-" + std::to_string(::getpid()) + "/") {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchTree() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AppFolderBuildTest, TheTopLevelBuildFindsLinksAndServesANewAppFolder) {
  const std::string source = std::string(std::getenv("QUORLIN_SOURCE_DIR")) + "/";
  ScratchTree tree;
  for (const char* part : {"CMakeLists.txt", "cmake", "src", "site"}) {
    fs::copy(source + part, tree.path() + part, fs::copy_options::recursive);
  }
  fs::create_directories(tree.path() + "apps");

  int status = -1;
  std::string output = RunProgram({"env", "-C", tree.path(), QUORLIN_EXECUTABLE, "--new-app",
                                   "memo", "--table", "memo_items", "--fields", "title,body"},
                                  &status);
  ASSERT_EQ(status, 0) << output;

  const std::string build = tree.path() + "build";
  output = RunProgram(
      {"cmake", "-S", tree.path(), "-B", build, "-G", QUORLIN_CMAKE_GENERATOR,
       "-DCMAKE_BUILD_TYPE=" QUORLIN_BUILD_TYPE, "-DCMAKE_CXX_COMPILER=" QUORLIN_CXX_COMPILER,
       "-DCMAKE_CXX_COMPILER_LAUNCHER=" QUORLIN_CXX_LAUNCHER, "-DQUORLIN_TESTS=OFF",
       "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"},
      &status);
  ASSERT_EQ(status, 0) << output;
  output = RunProgram({"cmake", "--build", build, "--target", "quorlin", "-j", "2"}, &status);
  ASSERT_EQ(status, 0) << output;

  // Its own quorlin on its own site: the start applies the memo migration
  // (SQLite) and the log lists the route.
  TServerProcess::TOptions options;
  options.executable = build + "/quorlin";
  options.prepare_site = [&](const TempDir& base) {
    for (const char* folder : {"sql/migrations", "WebRoot/view/memo"}) {
      fs::create_directories(base.path() + folder);
      fs::copy(tree.path() + "site/" + folder, base.path() + folder,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  };
  TServerProcess server(options);
  // Not signed in: the application's controller answers with the way to the
  // sign-in page; an application that was not linked in would answer 404.
  const std::optional<THttpReply> list = Fetch(server.port(), "GET", "/memo/list");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->status, 302) << list->body;
  const std::optional<THttpReply> missing = Fetch(server.port(), "GET", "/nomemo/list");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  for (int i = 0; i < 50 && server.LogText().find("route /memo/") == std::string::npos; ++i) {
    ::usleep(100 * 1000);
  }
  const std::string log = server.LogText();
  EXPECT_NE(log.find("migration 0003_memo.sqlite.sql: applied"), std::string::npos) << log;
  EXPECT_NE(log.find("route /memo/ TMemoController: index GET, list GET"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace quorlin::testing
