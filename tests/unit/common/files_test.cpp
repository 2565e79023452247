/*
 * Checks whom a file belongs to after OpenForAppending and that a symbolic link is refused.
 * Append() opens, writes and closes in one go, and OwnerOf() then reads the owner from the disk.
 * The tests that give the folder to another account run only as root.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quorlin {
namespace {

using testing::TempDir;

// An account that owns nothing else on the machine.
constexpr uid_t kServiceUid = 54321;
constexpr gid_t kServiceGid = 54322;

// lstat looks at the path itself, so for a link it would give the link's owner, not the target's.
uid_t OwnerOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_uid;
}

bool Append(const std::string& path, const std::string& text) {
  std::FILE* file = OpenForAppending(path);
  if (file == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), file);
  // Buffered text may reach the disk only at fclose, so its result counts as part of the write.
  return std::fclose(file) == 0;
}

// What root's commands (--init-db, --migrate run by hand or by the package's
// install script) leave in the service account's log folder.
class AppendingAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files are given to another account";
    ASSERT_EQ(::chown(folder_.path().c_str(), kServiceUid, kServiceGid), 0);
  }
  TempDir folder_;
};

TEST_F(AppendingAsRoot, ANewFileGoesToTheFolderOwnerAnExistingOneKeepsItsOwner) {
  const std::string made_now = folder_.path() + "Log_new.txt";
  ASSERT_TRUE(Append(made_now, "one\r\n"));
  ASSERT_TRUE(Append(made_now, "two\r\n"));
  EXPECT_EQ(OwnerOf(made_now), kServiceUid);
  EXPECT_EQ(folder_.Read("Log_new.txt"), "one\r\ntwo\r\n");

  const std::string roots = folder_.path() + "Log_root.txt";
  // Made by the test itself, so root owns it before Append opens it.
  folder_.Write("Log_root.txt", "");
  ASSERT_TRUE(Append(roots, "three\r\n"));
  EXPECT_EQ(OwnerOf(roots), 0u);
}

TEST_F(AppendingAsRoot, ALinkPlacedByTheFolderOwnerIsNotFollowed) {
  TempDir elsewhere;
  elsewhere.Write("shadow", "root:x:\n");
  const std::string link = folder_.path() + "Log_link.txt";
  std::filesystem::create_symlink(elsewhere.path() + "shadow", link);

  EXPECT_FALSE(Append(link, "appended\r\n"));
  EXPECT_EQ(elsewhere.Read("shadow"), "root:x:\n");
}

// Needs no root: the folder belongs to whichever account runs the test.
TEST(Appending, AFileInRootsOwnFolderStaysRoots) {
  TempDir folder;
  const std::string path = folder.path() + "Access.txt";
  ASSERT_TRUE(Append(path, "line\n"));
  EXPECT_EQ(OwnerOf(path), ::geteuid());
  EXPECT_EQ(folder.Read("Access.txt"), "line\n");
}

}  // namespace
}  // namespace quorlin
