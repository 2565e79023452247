// The in-memory copies of static files: a changed, grown or removed file must
// show once its entry is no longer trusted, and nothing stale may outlive that.
#include "route/static_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quorlin {
namespace {

// The cache's clock, moved by hand.
std::chrono::steady_clock::time_point test_now{std::chrono::hours(1)};

class StaticFileCacheTest : public ::testing::Test {
 protected:
  std::string Load(bool keep = true) {
    const TStaticFileCache::TBytes bytes = cache_.Load(file_, keep);
    return bytes ? *bytes : "<none>";
  }
  static void WaitPastTrust() { test_now += TStaticFileCache::kTrustedFor; }
  // Writes the file with a modification time one second after the last one.
  void Rewrite(const std::string& text) {
    const auto before = std::filesystem::last_write_time(file_);
    dir_.Write("app.css", text);
    std::filesystem::last_write_time(file_, before + std::chrono::seconds(1));
  }

  testing::TempDir dir_;
  const std::string file_ = dir_.path() + "app.css";
  TStaticFileCache cache_{[] { return test_now; }};
};

TEST_F(StaticFileCacheTest, ChangedFileIsReadAgainOnceNoLongerTrusted) {
  // Same length and different length: a check of the size alone would miss the first.
  for (const std::string next : {"b { }", "b { color: red }"}) {
    dir_.Write("app.css", "a { }");
    cache_.Clear();
    ASSERT_EQ(Load(), "a { }");
    Rewrite(next);
    EXPECT_EQ(Load(), "a { }");  // still trusted
    WaitPastTrust();
    EXPECT_EQ(Load(), next);
  }
}

TEST_F(StaticFileCacheTest, RemovedFileIsGoneOnceNoLongerTrusted) {
  dir_.Write("app.css", "a { }");
  ASSERT_EQ(Load(), "a { }");
  std::filesystem::remove(file_);
  WaitPastTrust();
  EXPECT_EQ(Load(), "<none>");
  dir_.Write("app.css", "back");
  EXPECT_EQ(Load(), "back");
}

TEST_F(StaticFileCacheTest, UnkeptAndLargeFilesAreReadEveryTime) {
  const std::string large(TStaticFileCache::kMaxFileBytes + 1, 'x');
  for (const auto& [first, keep] : {std::pair{std::string("a { }"), false}, {large, true}}) {
    dir_.Write("app.css", first);
    ASSERT_EQ(Load(keep), first);
    dir_.Write("app.css", "changed");
    EXPECT_EQ(Load(keep), "changed");
  }
}

TEST_F(StaticFileCacheTest, FolderOrMissingFileHasNoBytes) {
  EXPECT_EQ(Load(), "<none>");
  std::filesystem::create_directory(file_);
  EXPECT_EQ(Load(), "<none>");
}

}  // namespace
}  // namespace quorlin
