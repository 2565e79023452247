// --init-db on a fresh copy of the shipped site, through the real executable:
// what it leaves on disk for other local users to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/temp_dir.h"

namespace quorlin::testing {
namespace {

namespace fs = std::filesystem;

mode_t FileMode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class InitDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("QUORLIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "QUORLIN_SOURCE_DIR is not set";
    fs::copy(std::string(source) + "/site", base_.path(), fs::copy_options::recursive);
    fs::remove(base_.path() + "db/quorlin.db");
    ::setenv("QUORLIN_LOG_DIR", logs_.path().c_str(), 1);
    ::setenv("QUORLIN_ADMIN_PASSWORD", "Adm1n-test-pw", 1);
  }

  // Runs --init-db; its standard output.
  std::string InitDb(int& status) {
    return RunProgram({QUORLIN_TEST_SERVER, "--init-db", "--base", base_.path()}, &status);
  }

  TempDir base_;
  TempDir logs_;
};

// The database holds the password verifiers: readable by its owner only,
// whatever the umask.
TEST_F(InitDbTest, TheNewDatabaseIsReadableByItsOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  int status = -1;
  const std::string output = InitDb(status);
  ::umask(old_mask);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(FileMode(base_.path() + "db/quorlin.db"), 0600u);
}

// Run by root on a site that the service account owns, --init-db leaves the
// database and config.json (which it rewrites) to that account, which must
// go on reading them.
TEST_F(InitDbTest, RootLeavesTheFilesToTheOwnerOfTheSite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files for another user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown((base_.path() + "db").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((base_.path() + "Resources/config.json").c_str(), kNobody, kNobody), 0);
  int status = -1;
  const std::string output = InitDb(status);
  ASSERT_EQ(status, 0) << output;
  for (const char* file : {"db/quorlin.db", "Resources/config.json"}) {
    struct stat info {};
    ASSERT_EQ(::stat((base_.path() + file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, kNobody) << file;
    EXPECT_EQ(info.st_gid, kNobody) << file;
  }
}

}  // namespace
}  // namespace quorlin::testing
