// The refusals of a start from the desktop, as a person sees them: the real
// executable started on an X server (Xvfb) a second time, or by a user
// without administrator rights; its message box found among the server's
// windows by its title, its picture compared with the refusal box drawn here
// with the expected text (and shown to differ from the box of the other
// refusal), then closed the way a window manager closes a window. The
// program then ends with status 1, the refusal on standard error and in the
// log, as before it showed a box.
//
// Needs DISPLAY (ctest runs it through xvfb-run, with access control off so
// that the second user may connect); the rights case needs root, which
// makes a throwaway system user for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "panel/mvc_main.h"
#include "picture/bitmap.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "x_display.h"

namespace quorlin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr char kNotAdministrator[] = "启动失败,请使用管理员权限运行！";
constexpr char kBoxTitle[] = "提示";
constexpr char kUserWithoutRights[] = "quorlin-norights";

// The picture once painting has settled (two captures in a row agree).
testing::TPicture SettledCapture(testing::TXDisplay& x, unsigned long window) {
  testing::TPicture last = x.Capture(window);
  for (int i = 0; i < 40; ++i) {
    QTest::qWait(100);
    testing::TPicture next = x.Capture(window);
    if (next == last) return next;
    last = std::move(next);
  }
  return last;
}

// The refusal box as this process draws it, captured the same way.
testing::TPicture ExpectedBox(testing::TXDisplay& x, const std::string& text) {
  std::unique_ptr<QMessageBox> box = RefusalBox(QString::fromStdString(text));
  box->show();
  if (!QTest::qWaitForWindowExposed(box.get())) return {};
  testing::TPicture picture = SettledCapture(x, static_cast<unsigned long>(box->winId()));
  box->hide();
  QTest::qWait(100);
  return picture;
}

// Saves a picture as PNG, to look at when the comparison fails.
void Save(const testing::TPicture& picture, const std::string& file) {
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      image.setPixel(x, y, picture.pixels[static_cast<size_t>(y) * picture.width + x]);
    }
  }
  image.save(QString::fromStdString(file));
}

// Runs `argv` with its output in `output`; returns its process id.
pid_t Launch(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  return pid;
}

// The exit status of `pid` once it ends within `timeout`; nullopt (and the
// process killed) otherwise.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string LogText(const std::string& folder) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Connected()) GTEST_SKIP() << "no X display (run through xvfb-run)";
    // Readable by the user without rights, who writes its log here.
    ::chmod(folder_.path().c_str(), 0755);
    std::filesystem::create_directories(log_dir_);
    ::chmod(log_dir_.c_str(), 0777);
  }

  // Waits for the box the program shows, checks its text against `text` (and
  // not `other`), closes it and returns the program's exit status.
  std::optional<int> SeeBoxAndClose(pid_t pid, const std::string& text, const std::string& other) {
    const std::optional<unsigned long> box = x_.FindWindow(kBoxTitle, 20s);
    EXPECT_TRUE(box.has_value()) << "no window titled " << kBoxTitle << "; output:\n"
                                 << folder_.Read("output.txt");
    if (!box) {
      WaitForExit(pid, 0ms);
      return std::nullopt;
    }
    const testing::TPicture shown = SettledCapture(x_, *box);
    // The program waits for the person: it is still there with its box open.
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
    x_.Close(*box);
    const std::optional<int> exit_status = WaitForExit(pid, 20s);

    ExpectAlike(shown, ExpectedBox(x_, text), text);
    EXPECT_FALSE(testing::Alike(shown, ExpectedBox(x_, other)))
        << "the box does not tell the two refusals apart";
    return exit_status;
  }

  static void ExpectAlike(const testing::TPicture& shown, const testing::TPicture& expected,
                          const std::string& text) {
    const bool alike = testing::Alike(shown, expected);
    if (!alike) {
      Save(shown, ::testing::TempDir() + "refusal-shown.png");
      Save(expected, ::testing::TempDir() + "refusal-expected.png");
    }
    EXPECT_TRUE(alike) << "the box does not show \"" << text << "\" (pictures in "
                       << ::testing::TempDir() << ")";
  }

  testing::TXDisplay x_;
  TempDir folder_;
  std::string log_dir_ = folder_.path() + "Log";
};

TEST_F(RefusalTest, ASecondInstanceShowsThatTheFirstRuns) {
  const std::string title = "refusal-" + TTool::GetGUID();
  testing::TServerProcess::TOptions options;
  options.edit_config = [&](TJsonValue& config) {
    *config.Find("AppTitle") = TJsonValue::String(title);
    *config.Find("Config")->Find("auto_start") = TJsonValue::Bool(false);
  };
  options.wait_until_answering = false;
  options.front_end = "--console";
  testing::TServerProcess first(options);
  ASSERT_TRUE(first.WaitForOutput("input 'q:' Close Server")) << first.Output();

  const pid_t second = Launch(
      {"/usr/bin/env", "QUORLIN_LOG_DIR=" + log_dir_, QUORLIN_EXECUTABLE, "--base", first.base()},
      folder_.path() + "output.txt");
  const std::string refusal = title + "已启动";
  EXPECT_EQ(SeeBoxAndClose(second, refusal, kNotAdministrator), 1);
  EXPECT_NE(folder_.Read("output.txt").find("提示: " + refusal), std::string::npos)
      << folder_.Read("output.txt");
  EXPECT_NE(LogText(log_dir_).find(refusal), std::string::npos);
}

TEST_F(RefusalTest, AUserWithoutAdministratorRightsIsToldSo) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a user without the sudo, wheel and admin groups needs root";
  }
  const std::string user = kUserWithoutRights;
  const bool existed = std::system(("id -u " + user + " >/dev/null 2>&1").c_str()) == 0;
  if (!existed) {
    ASSERT_EQ(std::system(
                  ("useradd --system --no-create-home --shell /usr/sbin/nologin " + user).c_str()),
              0);
  }
  struct TRemoveUser {
    std::string name;
    ~TRemoveUser() {
      if (!name.empty()) std::system(("userdel " + name).c_str());
    }
  } remove_user{existed ? std::string() : user};

  const std::string base = folder_.path() + "site/";
  const pid_t pid = Launch({"/usr/sbin/runuser", "-u", kUserWithoutRights, "--", "/usr/bin/env",
                            "QUORLIN_LOG_DIR=" + log_dir_, QUORLIN_EXECUTABLE, "--base", base},
                           folder_.path() + "output.txt");
  EXPECT_EQ(SeeBoxAndClose(pid, kNotAdministrator, "Quorlin已启动"), 1);
  EXPECT_NE(folder_.Read("output.txt").find(std::string("提示: ") + kNotAdministrator),
            std::string::npos)
      << folder_.Read("output.txt");
  EXPECT_NE(LogText(log_dir_).find(kNotAdministrator), std::string::npos);
}

}  // namespace
}  // namespace quorlin

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a display every case skips; QApplication needs one to start.
  if (std::getenv("DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  return RUN_ALL_TESTS();
}
