// The application scaffold, quorlin --new-app: what it refuses, that the
// folder it writes builds through quorlin_app, and (in quorlin_scaffold_server,
// whose application the build wrote with it) that the application answers at
// its route for a signed-in visitor only, on its table made by its migration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backoffice/backoffice_client.h"
#include "common/json.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quorlin::testing {
namespace {

namespace fs = std::filesystem;

// A scratch tree: apps/ and site/ with the shipped migrations.
void MakeTree(const TempDir& tree) {
  fs::create_directories(tree.path() + "apps");
  fs::create_directories(tree.path() + "site/sql/migrations");
  // Without the recursive option the copy takes the files directly in the folder and leaves out
  // subfolders.
  fs::copy(std::string(std::getenv("QUORLIN_SOURCE_DIR")) + "/site/sql/migrations",
           tree.path() + "site/sql/migrations");
}

// quorlin --new-app in `tree` with `args`; its output.
std::string NewApp(const TempDir& tree, const std::vector<std::string>& args, int& status) {
  // env -C changes the working directory of the child alone, so the test process keeps its own.
  // With the arguments diary, --fields and title,mood the child runs as: quorlin --new-app diary
  // --fields title,mood, inside the tree.
  std::vector<std::string> argv = {"env", "-C", tree.path(), QUORLIN_EXECUTABLE, "--new-app"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, &status);
}

// Every file below `dir`, relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are walked into but not listed themselves, so a listing compares files only.
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  }
  // Directory iteration has no specified order; sorting is what lets two listings be compared with
  // ==.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ScaffoldTest, RefusesWhatItCannotWriteAndWritesNothingThen) {
  struct Case {
    // The first argument is the application's name and also labels a failing case in the messages
    // below.
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"9lives"}, "the name \"9lives\" is not an identifier"},
      {{"my-app"}, "the name \"my-app\" is not an identifier"},
      {{"../escape"}, "the name \"../escape\" is not an identifier"},
      {{"db"}, "the name \"db\" is the name of a subsystem"},
      {{"user"}, "the route /user/ is already the program's"},
      {{"taken"}, "the folder apps/taken exists already"},
      {{"memo", "--table", "memo;drop"}, "the table \"memo;drop\" is not an identifier"},
      {{"memo", "--fields", "title,,body"}, "the field \"\" is not an identifier"},
      {{"memo", "--fields", "title,id"}, "the field id is the key"},
      {{"memo", "--fields", "title,Title"}, "the field Title is named twice"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree, so nothing one run leaves behind can change the outcome of the
    // next.
    TempDir tree;
    MakeTree(tree);
    // Made for every case though only the name "taken" collides with it. It has to exist before
    // the tool runs.
    fs::create_directories(tree.path() + "apps/taken");
    // Taken after the setup and before the run, so that any difference in the second listing comes
    // from the tool.
    const std::vector<std::string> before = FilesBelow(tree.path());
    // Starts at a value that neither a success (0) nor a refusal (1) is expected to give.
    int status = -1;
    const std::string output = NewApp(tree, c.args, status);
    EXPECT_EQ(status, 1) << c.args[0];
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    EXPECT_NE(output.find("nothing written"), std::string::npos) << output;
    EXPECT_EQ(FilesBelow(tree.path()), before) << c.args[0];
  }
  TempDir elsewhere;  // not a project tree
  int status = -1;
  // No MakeTree here: the folder has neither apps nor site, and a name that is fine in itself is
  // refused because of the place.
  const std::string output = NewApp(elsewhere, {"memo"}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("the project's top folder"), std::string::npos) << output;
}

// The written folder, built on its own through quorlin_app against the
// program's headers, the way the top-level build takes it in.
TEST(ScaffoldTest, TheWrittenFolderBuildsThroughQuorlinApp) {
  TempDir tree;
  MakeTree(tree);
  int status = -1;
  std::string output = NewApp(tree, {"diary", "--fields", "title,mood"}, status);
  ASSERT_EQ(status, 0) << output;
  // The whole listing is compared, so an extra file under apps fails the test just as a missing
  // one does.
  EXPECT_EQ(FilesBelow(tree.path() + "apps"),
            (std::vector<std::string>{"diary/CMakeLists.txt", "diary/diary_controller.cpp"}));
  for (const char* file : {"0003_diary.sql", "0003_diary.sqlite.sql", "0003_diary.mysql.sql",
                           "0003_diary.mssql.sql"}) {
    EXPECT_TRUE(fs::exists(tree.path() + "site/sql/migrations/" + file)) << file;
  }
  EXPECT_TRUE(fs::exists(tree.path() + "site/WebRoot/view/diary/index.html"));

  const std::string source = std::getenv("QUORLIN_SOURCE_DIR");
  // quorlin_core is an INTERFACE library here: it hands on the include path and compiles nothing,
  // so the application is built against the headers alone. The compile options stand before
  // add_subdirectory because they reach only directories added after them; with -Werror a single
  // warning in the written controller fails the build.
  tree.Write("CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(quorlin_app_check CXX)\n"
             "set(CMAKE_CXX_STANDARD 20)\n"
             "set(CMAKE_CXX_STANDARD_REQUIRED ON)\n"
             "add_compile_options(-Wall -Wextra -Werror)\n"
             "find_package(Threads REQUIRED)\n"
             "include(" +
                 source +
                 "/cmake/Quorlin.cmake)\n"
                 "add_library(quorlin_core INTERFACE)\n"
                 "target_include_directories(quorlin_core INTERFACE " +
                 source +
                 "/src)\n"
                 "add_subdirectory(apps/diary)\n");
  output = RunProgram({"cmake", "-S", tree.path(), "-B", tree.path() + "build",
                       "-DCMAKE_CXX_COMPILER=" QUORLIN_CXX_COMPILER},
                      &status);
  ASSERT_EQ(status, 0) << output;
  output = RunProgram({"cmake", "--build", tree.path() + "build"}, &status);
  ASSERT_EQ(status, 0) << output;
  // A static archive is made without resolving symbols, so the controller may call program
  // functions that the interface target does not define.
  EXPECT_TRUE(fs::exists(tree.path() + "build/apps/diary/libquorlin_diary.a"));
}

class ScaffoldServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBackOfficeServerOptions options;
    // The application's migration and page, as the scaffold wrote them into
    // its tree; the start applies the migration (SQLite).
    options.after_init = [](const TempDir& base) {
      // The macro and "site/" are joined as adjacent string literals, so the macro must be a
      // literal that ends with a slash.
      const std::string written = QUORLIN_SCAFFOLD_DIR "site/";
      for (const char* folder : {"sql/migrations", "WebRoot/view/memo"}) {
        fs::create_directories(base.path() + folder);
        // The target folders may already hold files of the base site: the copy merges into them
        // and replaces files of the same name.
        fs::copy(written + folder, base.path() + folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      }
    };
    server_ = StartBackOfficeServer(options);
  }

  // Held by the fixture, so the server started in SetUp lives until the test body has ended.
  std::unique_ptr<TServerProcess> server_;
};

TEST_F(ScaffoldServerTest, TheApplicationAnswersItsRoutesForSignedInVisitors) {
  TVisitor stranger(server_->port());
  const THttpReply refused = stranger.Send("GET", "/memo/list");
  // Any answer but 200 counts as a refusal; the next check makes sure that no list comes along
  // with it.
  EXPECT_NE(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.body.find("\"data\""), std::string::npos) << refused.body;

  TVisitor admin(server_->port());
  // The create and list requests below depend on this session, so a failed sign-in ends the test
  // here.
  ASSERT_EQ(admin.Login("admin", kAdminPassword).code, "0");
  const THttpReply created = admin.Post("/memo/create", {{"title", "first"}, {"body", "b"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const TJsonValue list = Json(admin.Send("GET", "/memo/list"));
  ASSERT_NE(list.Find("data"), nullptr);
  // The migration made the table for this server, so the row just created is the only one. The
  // size is asserted before element 0 is read.
  ASSERT_EQ(list.Find("data")->items().size(), 1u) << list.ToJson();
  EXPECT_EQ(Member(list.Find("data")->items()[0], "title"), "first");
  EXPECT_EQ(Member(list, "count"), "1");

  const THttpReply page = admin.Send("GET", "/memo/");
  EXPECT_EQ(page.status, 200) << page.body << server_->LogText();
  EXPECT_NE(page.body.find("<h1>memo</h1>"), std::string::npos) << page.body;

  // The log thread writes in batches: wait for the start's lines.
  std::string log = server_->LogText();
  // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the route line
  // appears. If it never does, the checks below fail and print the log.
  for (int i = 0; i < 100 && log.find("route /memo/") == std::string::npos; ++i) {
    ::usleep(50 * 1000);
    log = server_->LogText();
  }
  EXPECT_NE(log.find("migration 0003_memo.sqlite.sql: applied"), std::string::npos) << log;
  // The actions are matched as one text, so their order and their HTTP methods count as well as
  // their names.
  EXPECT_NE(log.find("route /memo/ TMemoController: index GET, list GET, one GET, create POST, "
                     "update POST, delete POST"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quorlin::testing
