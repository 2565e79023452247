/*
 * Checks how the application finds its resource base, how its console prompt reacts to input and
 * how its instance lock refuses a second holder. The path tests call ReadIni and then look at the
 * global Config(), which each call overwrites, so a case must check its result before the next one
 * runs. The ini tests also compare the file afterwards, because ReadIni may create or rewrite it.
 */
#include "app/mvc_app.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/console_commands.h"
#include "app/ini_file.h"
#include "common/files.h"
#include "common/random.h"
#include "config/config.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

TEST(ReadIniTest, BasePathArgument) {
  struct Case {
    const char* argument;
    const char* base_path;
  };
  // A separator is added only when the path does not already end in one, and a backslash counts as
  // one. The leading space of the last case is kept: arguments are not trimmed.
  const Case cases[] = {
      {"/srv/site", "/srv/site/"},
      {"/srv/site/", "/srv/site/"},
      {"D:\\site\\", "D:\\site\\"},
      {" /srv/x", " /srv/x/"},
  };
  for (const Case& c : cases) {
    MVCApp().ReadIni(c.argument);
    EXPECT_EQ(Config().BasePath, c.base_path) << c.argument;
  }
}

// mvc.ini lives beside the executable, so these cases rewrite the test binary's own.
class MvcIniTest : public ::testing::Test {
 protected:
  // Runs after a failed test too, so no ini file is left to affect later tests.
  void TearDown() override { std::remove(ini_path_.c_str()); }
  void WriteIni(const std::string& text) { std::ofstream(ini_path_, std::ios::trunc) << text; }
  std::string ReadIni() {
    std::ifstream in(ini_path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string ini_path_ = AppPath() + "mvc.ini";
};

TEST_F(MvcIniTest, MissingFileIsWrittenWithAnEmptyPath) {
  std::remove(ini_path_.c_str());
  // An argument of blanks counts as none, which sends ReadIni to the ini file.
  MVCApp().ReadIni("   ");
  EXPECT_EQ(Config().BasePath, AppPath());
  EXPECT_EQ(ReadIni(), "[ResPath]\nPath=\n");
}

TEST_F(MvcIniTest, PathValues) {
  struct Case {
    const char* ini;
    std::string base_path;
    const char* rewritten;  // expected file afterwards, or nullptr when unchanged
  };
  // "false" is replaced by an empty value in the file, while a value of blanks gives the same base
  // path but leaves the file alone. A missing section is appended after the existing content.
  const Case cases[] = {
      {"[ResPath]\nPath=/srv/res\n", "/srv/res/", nullptr},
      {"[ResPath]\nPath=/srv/res/\n", "/srv/res/", nullptr},
      {"[ResPath]\nPath=false\n", AppPath(), "[ResPath]\nPath=\n"},
      {"[ResPath]\nPath=   \n", AppPath(), nullptr},
      {"[Other]\nx=1\n", AppPath(), "[Other]\nx=1\n[ResPath]\nPath=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    MVCApp().ReadIni("");
    EXPECT_EQ(Config().BasePath, c.base_path);
    EXPECT_EQ(ReadIni(), c.rewritten != nullptr ? c.rewritten : c.ini);
  }
}

TEST(CommandTest, OnlyQColonEndsThePrompt) {
  const std::string prompt = "input 'q:' Close Server\n";
  const std::string help = std::string(kConsoleHelp) + "\n";
  struct Case {
    const char* input;
    bool goes_on;
    std::string answer;  // written after the prompt
  };
  // Case and a trailing carriage return do not matter, but a missing colon or a leading space
  // does, and gets the help text. An empty line continues without an answer, whereas the last
  // case, with no line at all, is end of input and ends the prompt.
  const Case cases[] = {{"q:\n", false, ""}, {"Q:\n", false, ""},   {"q:\r\n", false, ""},
                        {"q\n", true, help}, {" q:\n", true, help}, {"\n", true, ""},
                        {"", false, ""}};
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(MVCApp().Command(in, out), c.goes_on) << '"' << c.input << '"';
    EXPECT_EQ(out.str(), prompt + c.answer) << '"' << c.input << '"';
  }
}

TEST(InstanceLockTest, SecondHolderIsRefused) {
  // The GUID keeps this title from colliding with a lock held by another test run.
  const std::string title = "quorlin-test-" + TTool::GetGUID();
  // The lock has to outlive this call, or the second attempt below would succeed.
  EXPECT_TRUE(TakeInstanceLock(title));
  // flock locks belong to the open file description, so a second open in the
  // same process contends like another process would.
  EXPECT_FALSE(TakeInstanceLock(title));
}

}  // namespace
}  // namespace quorlin
