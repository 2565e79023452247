/*
 * Checks the functions behind the panel: the address opened in the browser, the session id picked
 * out of a listed line, and the reading, saving and reloading of config.json and mime.json. The
 * file tests share a fixture that writes both files to a temporary folder, points BasePath at it
 * and loads them, so that the title First is live when a case starts. A save is then judged twice,
 * by the bytes on disk and by what Config() returns. The configuration belongs to the whole
 * process, so a field changed through EditConfig outlives its test unless it is put back.
 */
#include "app/panel_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/config.h"
#include "config/config_cipher.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

TEST(BrowserUrlTest, TheAppBecomesThePath) {
  struct Case {
    const char* app;
    const char* url;
  };
  // A blank app counts as none: three blanks give the bare address without a final slash, while "
  // shop " is trimmed and gives /shop/ with one.
  const Case cases[] = {{"", "http://localhost:8001"},
                        {"   ", "http://localhost:8001"},
                        {"shop", "http://localhost:8001/shop/"},
                        {" shop ", "http://localhost:8001/shop/"}};
  for (const Case& c : cases) {
    EditConfig([&](TConfig& config) { config.App = c.app; });
    EXPECT_EQ(BrowserUrl("8001"), c.url) << '"' << c.app << '"';
  }
  // Without this the last case's " shop " would stay in the process-wide configuration for the
  // tests that run later.
  EditConfig([](TConfig& config) { config.App.clear(); });
}

TEST(SessionIdOfLineTest, TheIdAfterKey) {
  struct Case {
    const char* line;
    const char* id;
  };
  // KEY: alone is not enough: "KEY:A1B2" with no TimeOut part gives an empty id instead of the
  // rest of the line, and so does a line without KEY:.
  const Case cases[] = {{"[0] KEY:A1B2 TimeOut:2026-12-15 10:00:00", "A1B2"},
                        {"[12] KEY:0F0F TimeOut:", "0F0F"},
                        {"[0] KEY: TimeOut:x", ""},
                        {"[0] A1B2 TimeOut:x", ""},
                        {"KEY:A1B2", ""},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(SessionIdOfLine(c.line), c.id) << c.line;
}

// A resource base with a config.json, published as the live configuration.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Write("Resources/config.json", Settings("First"));
    site_.Write("Resources/mime.json", "[]");
    // Has to come before LoadConfig, which finds config.json through the live configuration.
    EditConfig([&](TConfig& config) { config.BasePath = site_.path(); });
    ASSERT_TRUE(LoadConfig());
  }
  // The title is pasted into the JSON as it stands, so it must not hold quotes or backslashes.
  static std::string Settings(const std::string& title) {
    return R"({"AppTitle":")" + title +
           R"(","Server":{"Port":"8123"},"Config":{"open_log":false}})";
  }
  std::string Path(const char* name) const { return site_.path() + "Resources/" + name; }

  testing::TempDir site_;
};

TEST_F(ConfigFileTest, SavingWritesTheMarkOnceKeepsTheModeAndAppliesAtOnce) {
  ::chmod(Path("config.json").c_str(), 0640);
  // Bound before the save, so it still refers to the object SetUp published, while Config()
  // afterwards returns another one.
  const TConfig& before = Config();
  // The text arrives with a byte order mark already. The file must end up with exactly one, and
  // ConfigFileText gives the text back without it.
  const TConfigApplied applied = SaveConfigText("\xEF\xBB\xBF" + Settings("Shop"));
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(applied.app_title, "Shop");
  EXPECT_EQ(Config().AppTitle, "Shop");
  EXPECT_EQ(before.AppTitle, "First");  // a reader's snapshot never changes under it
  EXPECT_EQ(site_.Read("Resources/config.json"), "\xEF\xBB\xBF" + Settings("Shop"));
  EXPECT_EQ(ConfigFileText(), Settings("Shop"));
  struct stat file {};
  ASSERT_EQ(::stat(Path("config.json").c_str(), &file), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(file.st_mode & 07777, 0640u);
}

TEST_F(ConfigFileTest, AFileThatDoesNotLoadKeepsTheLiveConfiguration) {
  // The rejected text is stored all the same, so ConfigFileText returns it for correction; only
  // the live configuration stays as it was.
  for (const char* text : {"{ not json", R"({"AppTitle":"Broken"})",
                           R"({"AppTitle":"Bad","Config":{"session_limit":0}})"}) {
    const TConfigApplied applied = SaveConfigText(text);
    EXPECT_FALSE(applied.applied) << text;
    EXPECT_EQ(Config().AppTitle, "First") << text;
    EXPECT_EQ(ConfigFileText(), text);
  }
  // Written past SaveConfigText, so only ReloadConfig can bring the new title in.
  site_.Write("Resources/config.json", Settings("Again"));
  EXPECT_EQ(ReloadConfig().app_title, "Again");
}

// With a configuration password the editor shows the settings text, and a
// save seals it (an older DES file included: it is written anew, sealed).
TEST_F(ConfigFileTest, AnEncipheredFileIsShownPlainAndSavedSealed) {
  // {"Config":{"APP":"enc"}} under DES-ECB with the key "key123", as hex.
  site_.Write("Resources/config.json",
              "ee3369fdabce1ce468d2d041a9fd98163316549d798822673940677c476fbc5b\n");
  EditConfig([](TConfig& config) { config.setPassword("key123"); });
  EXPECT_EQ(ConfigFileText(), R"({"Config":{"APP":"enc"}})");

  // The new text names no password, yet ConfigFileText can open the file afterwards, so the
  // password outlives the load that follows a save.
  const TConfigApplied applied = SaveConfigText(Settings("Sealed"));
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(Config().AppTitle, "Sealed");
  const std::string stored = site_.Read("Resources/config.json");
  EXPECT_TRUE(IsSealedConfigText(stored)) << stored;
  EXPECT_EQ(stored.find("Sealed"), std::string::npos);
  EXPECT_EQ(ConfigFileText(), Settings("Sealed"));

  EditConfig([](TConfig& config) { config.setPassword("other"); });
  EXPECT_EQ(ConfigFileText(), "") << "a wrong password shows nothing";
  EditConfig([](TConfig& config) { config.setPassword(""); });
}

TEST_F(ConfigFileTest, MimeSavedWithTheMarkForTheNextStart) {
  SaveMimeText(R"([{"Extensions":"txt","MimeType":"text/plain"}])");
  EXPECT_EQ(site_.Read("Resources/mime.json"),
            "\xEF\xBB\xBF"
            R"([{"Extensions":"txt","MimeType":"text/plain"}])");
  EXPECT_EQ(Config().MimeTypeOf("txt"), "");  // applied at the next server start
  EXPECT_EQ(MimeFileText(), R"([{"Extensions":"txt","MimeType":"text/plain"}])");
}

TEST_F(ConfigFileTest, AnUnwritableFileThrowsAndAppliesNothing) {
  // A missing directory makes the write fail for root too, which a read-only file would not.
  EditConfig([](TConfig& config) { config.config_path = "/nonexistent-dir/config.json"; });
  EXPECT_THROW(SaveConfigText(Settings("Lost")), std::runtime_error);
  EXPECT_EQ(Config().AppTitle, "First");
}

}  // namespace
}  // namespace quorlin
