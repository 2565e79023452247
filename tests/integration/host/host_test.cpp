// The real executable, started the way an operator would start it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/datetime.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

std::string Executable() {
  const char* dir = std::getenv("QUORLIN_BINARY_DIR");
  return std::string(dir != nullptr ? dir : QUORLIN_BUILD_DIR) + "/quorlin";
}

// Runs a shell command line and returns the program's exit status.
int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code (on Linux an exit with 2 arrives as 512),
  // so it is unpacked here; a shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostTest, AloneInAnEmptyFolderItExplainsTheMissingConfiguration) {
  testing::TempDir folder;
  const std::string copy = folder.path() + "quorlin";
  // The copy keeps the source's permission bits, so it can be executed from the new folder.
  std::filesystem::copy_file(Executable(), copy);
  // Without QUORLIN_LOG_DIR unset, an inherited value could send the log away from the folder read
  // below; /dev/null as input gives a console prompt end of file instead of the terminal.
  const int status = RunCommand("env -u QUORLIN_LOG_DIR " + copy + " --console </dev/null 2>" +
                                folder.path() + "stderr.txt >/dev/null");
  EXPECT_NE(status, 0);
  EXPECT_EQ(folder.Read("mvc.ini"), "[ResPath]\nPath=\n");
  EXPECT_NE(folder.Read("stderr.txt").find("配置文件读取失败"), std::string::npos);

  const std::string log = folder.Read("Log/Log_" + FormatLocal(Now(), "%Y%m%d") + ".txt");
  const std::string missing = folder.path() + "Resources/config.json配置文件不存在\r\n";
  const size_t first = log.find(missing);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from `first` also checks the order: the missing path must be logged before the
  // general failure.
  EXPECT_NE(log.find("  配置文件读取失败，请检查文件格式\r\n", first), std::string::npos) << log;
  // Each line: "yyyy-MM-dd hh:mm:ss", two blanks, the message.
  ASSERT_GE(log.size(), 21u);
  // Only the log's first line is checked: 19 characters of time, then the blanks at 19 and 20,
  // hence the minimum of 21.
  EXPECT_TRUE(TextToDateTime(log.substr(0, 19)).has_value()) << log;
  EXPECT_EQ(log.substr(19, 2), "  ");
}

TEST(HostTest, UnknownOptionPrintsUsage) {
  EXPECT_EQ(RunCommand(Executable() + " --bogus 2>/dev/null"), 2);
  EXPECT_EQ(RunCommand(Executable() + " --help 2>/dev/null"), 0);
}

}  // namespace
}  // namespace quorlin
