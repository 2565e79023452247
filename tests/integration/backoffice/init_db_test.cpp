// --init-db on a fresh copy of the shipped site, through the real executable:
// what it leaves on disk for other local users to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/config_cipher.h"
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

  TJsonValue Settings() const {
    TJsonValue config;
    EXPECT_TRUE(ParseJson(base_.Read("Resources/config.json"), config));
    return config;
  }
  void SetBackOffice(std::string_view name, std::string_view value) const {
    TJsonValue config = Settings();
    *config.Find("BackOffice")->Find(name) = TJsonValue::String(std::string(value));
    base_.Write("Resources/config.json", config.ToJson());
  }
  std::string InitialPassword() const {
    return Settings().Find("BackOffice")->Find("InitialPassword")->ValueText();
  }
  // Every log file's text.
  std::string Logs() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(logs_.path())) {
      text += logs_.Read(entry.path().filename().string());
    }
    return text;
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

// The shipped file has no initial worker password, and one shorter than a
// registration allows is as weak: --init-db writes a random one and shows it
// once on the terminal, never in the log. A long enough one is the operator's.
TEST_F(InitDbTest, AWeakInitialPasswordIsReplacedAndShownOnce) {
  EXPECT_EQ(InitialPassword(), "") << "the shipped file";
  for (const char* weak : {"", "123456", "1234567"}) {
    SCOPED_TRACE(weak);
    fs::remove(base_.path() + "db/quorlin.db");
    SetBackOffice("InitialPassword", weak);
    int status = -1;
    const std::string output = InitDb(status);
    ASSERT_EQ(status, 0) << output;
    const std::string generated = InitialPassword();
    EXPECT_GE(generated.size(), 12u);
    const size_t shown = output.find(generated);
    EXPECT_NE(shown, std::string::npos) << output;
    EXPECT_EQ(output.find(generated, shown + 1), std::string::npos) << output;
    EXPECT_EQ(Logs().find(generated), std::string::npos);

    const std::string again = InitDb(status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(InitialPassword(), generated) << "kept by the next run";
    EXPECT_EQ(again.find(generated), std::string::npos) << again;
  }
  SetBackOffice("InitialPassword", "Operator-pw-9");
  int status = -1;
  const std::string output = InitDb(status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(InitialPassword(), "Operator-pw-9");
  EXPECT_EQ(output.find("Operator-pw-9"), std::string::npos) << output;
}

// An enciphered config.json is not rewritten: the operator is warned instead.
TEST_F(InitDbTest, AnEncipheredFileWithAWeakInitialPasswordGetsAWarning) {
  SetBackOffice("TokenKey", std::string(64, 'k'));
  const std::string sealed = SealConfigText(base_.Read("Resources/config.json"), "cfg-pass");
  base_.Write("Resources/config.json", sealed);
  ::setenv("QUORLIN_CONFIG_KEY", "cfg-pass", 1);
  int status = -1;
  const std::string output = InitDb(status);
  ::unsetenv("QUORLIN_CONFIG_KEY");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("warning: BackOffice.InitialPassword"), std::string::npos) << output;
  EXPECT_EQ(base_.Read("Resources/config.json"), sealed);
}

}  // namespace
}  // namespace quorlin::testing
