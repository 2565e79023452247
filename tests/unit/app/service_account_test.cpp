/*
 * Checks which folders may be handed to the service account and what handing one over does to the
 * owners inside it. The first test is a plain table; the second makes a real account, gives it two
 * folders and reads the owners back. That one changes the machine's user database, so it skips
 * itself without root or useradd and removes the account at the end.
 */
#include "app/service_account.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quorlin {
namespace {

namespace fs = std::filesystem;

TEST(ServiceAccountTest, SharedSystemFoldersAreNeverGivenAway) {
  struct Case {
    const char* folder;
    bool shared;
  };
  // A final slash makes no difference, and dots are resolved first: /srv/quorlin/../.. is the root
  // folder and therefore shared.
  const Case cases[] = {
      {"/", true},
      {"/srv", true},
      {"/srv/", true},
      {"/home", true},
      {"/var/log", true},
      {"/var/log/", true},
      {"/var/lib", true},
      {"/usr/local/bin/", true},
      {"/etc/quorlin", true},
      {"/etc/systemd/system/", true},
      {"/proc/self", true},
      {"/srv/quorlin/../..", true},
      {"/srv/quorlin", false},
      {"/srv/quorlin/site/", false},
      {"/var/log/quorlin/", false},
      {"/usr/local/bin/Log/", false},
      {"/home/shop/site/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSharedSystemFolder(c.folder), c.shared) << c.folder;
}

// A system account of the test's own: made once, given the site (all of it,
// links changed themselves and not followed) and the log folder (its log
// files only), then removed.
TEST(ServiceAccountTest, TheAccountIsMadeOnceAndOwnsWhatTheServerWrites) {
  if (::geteuid() != 0 || !fs::exists("/usr/sbin/useradd")) {
    GTEST_SKIP() << "needs root and useradd";
  }
  // The process id keeps parallel runs apart; the remainder has at most five digits, so process
  // 1234567 gives qtest34567.
  const std::string name = "qtest" + std::to_string(::getpid() % 100000);
  ASSERT_EQ(::getpwnam(name.c_str()), nullptr);
  testing::TempDir outside;
  outside.Write("secret", "x");
  testing::TempDir root;
  root.Write("site/Resources/config.json", "{}");
  root.Write("site/db/quorlin.db", "");
  root.Write("log/Log_20261216.txt", "line");
  root.Write("log/other.txt", "other");
  fs::create_symlink(outside.path() + "secret", root.path() + "site/link");

  ASSERT_TRUE(EnsureServiceAccount(name));
  const passwd* account = ::getpwnam(name.c_str());
  ASSERT_NE(account, nullptr);
  // Copied at once, because getpwnam returns static storage that a later lookup may overwrite.
  const uid_t uid = account->pw_uid;
  EXPECT_LT(uid, 1000u) << "a system account";
  EXPECT_EQ(std::string(account->pw_shell), "/usr/sbin/nologin");
  ASSERT_NE(::getgrnam(name.c_str()), nullptr);
  EXPECT_TRUE(EnsureServiceAccount(name)) << "an existing account is kept";

  // The last argument chooses the extent: true hands over everything below the folder, false the
  // folder itself and its log files.
  EXPECT_TRUE(GiveFolderToAccount(root.path() + "site/", name, true));
  EXPECT_TRUE(GiveFolderToAccount(root.path() + "log", name, false));
  // lstat reads the link itself; stat would report the owner of the file that site/link points to.
  const auto owner = [](const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_uid;
  };
  for (const char* path : {"site", "site/Resources", "site/Resources/config.json", "site/db",
                           "site/db/quorlin.db", "site/link", "log", "log/Log_20261216.txt"}) {
    EXPECT_EQ(owner(root.path() + path), uid) << path;
  }
  EXPECT_EQ(owner(outside.path() + "secret"), 0u) << "a link is not followed";
  EXPECT_EQ(owner(root.path() + "log/other.txt"), 0u) << "only log files in the log folder";
  EXPECT_FALSE(GiveFolderToAccount("/var/log", name, false));

  fs::remove_all(root.path() + "site");
  fs::remove_all(root.path() + "log");
  EXPECT_EQ(std::system(("userdel " + name + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quorlin
