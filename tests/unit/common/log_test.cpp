#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quorlin {
namespace {

// Points the process-wide writer at a fresh folder (one level below a temporary
// one, so that the writer has to create it) and reads the day's file back.
class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    LogThread().Flush();
    ::setenv("QUORLIN_LOG_DIR", (temp_.path() + "Log").c_str(), 1);
    LogThread().SetQueueEnabled(true);
  }
  void TearDown() override {
    LogThread().SetQueueEnabled(false);
    LogThread().Flush();
    ::unsetenv("QUORLIN_LOG_DIR");
  }

  // The messages of the day's file, in order; every line must carry the stamp
  // "yyyy-MM-dd hh:mm:ss", two blanks, and end with CR LF.
  std::vector<std::string> Messages() const {
    static constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd  ";
    std::vector<std::string> messages;
    const std::string text = temp_.Read(TodayName());
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "the last line has no CR LF";
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      EXPECT_TRUE(HasShape(line, kStampShape)) << line;
      messages.push_back(line.substr(std::min(line.size(), kStampShape.size())));
      start = end + 2;
    }
    return messages;
  }

  static bool HasShape(std::string_view line, std::string_view shape) {
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
  }

  // Complete lines in the day's file so far (safe while the writer is writing).
  size_t LineCount() const {
    const std::string text = temp_.Read(TodayName());
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  static std::string TodayName() {
    return "Log/" + std::filesystem::path(TLogThread::TodayFile()).filename().string();
  }

  testing::TempDir temp_;
};

TEST_F(LogWriter, QueuedLinesKeepTheirOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back("line " + std::to_string(i));
    QueueLog(expected.back());
  }
  LogThread().Flush();
  EXPECT_EQ(Messages(), expected);
}

TEST_F(LogWriter, WriterThreadDrainsTheWholeQueueEachTick) {
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) expected.push_back("burst " + std::to_string(i));
  for (const std::string& message : expected) QueueLog(message);
  // A writer that took one line per tick (about 100 ms) would need three seconds
  // for this burst; draining the whole queue each tick needs one or two ticks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (LineCount() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Messages(), expected);
}

TEST_F(LogWriter, QueueLogIsDroppedWhenSwitchedOffButWriteLogNowIsNot) {
  LogThread().SetQueueEnabled(false);
  QueueLog("dropped");
  WriteLogNow("written \xE4\xB8\xAD");
  LogThread().Flush();
  EXPECT_EQ(Messages(), std::vector<std::string>{"written \xE4\xB8\xAD"});
}

TEST_F(LogWriter, LinesFromManyThreadsAreWrittenWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        const std::string message = "t" + std::to_string(t) + " " + std::to_string(i);
        if (i % 2 == 0) {
          QueueLog(message);
        } else {
          WriteLogNow(message);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  LogThread().Flush();
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(messages.size(), 200u);
  // Each thread's queued lines keep their order among themselves.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const std::string& message : messages) {
      const std::string prefix = "t" + std::to_string(t) + " ";
      if (message.rfind(prefix, 0) != 0) continue;
      const int i = std::stoi(message.substr(prefix.size()));
      if (i % 2 == 0) {
        EXPECT_GT(i, last) << message;
        last = i;
      }
    }
  }
}

// A message is one line whatever it carries: a CR LF from a request path is
// written escaped, and a message is cut after kMaxLogMessageBytes.
TEST_F(LogWriter, AMessageIsOneLineOfBoundedLength) {
  QueueLog("GET /x\r\n2026-01-01 00:00:00  forged");
  QueueLog(std::string(kMaxLogMessageBytes + 100, 'L'));
  LogThread().Flush();
  WriteLogNow("now\nforged");
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "GET /x\\r\\n2026-01-01 00:00:00  forged");
  EXPECT_EQ(messages[1], std::string(kMaxLogMessageBytes, 'L') + "...[cut, " +
                             std::to_string(kMaxLogMessageBytes + 100) + " bytes]");
  EXPECT_EQ(messages[2], "now\\nforged");
}

// A flood of one error line writes it once, then one count of the copies.
TEST_F(LogWriter, RepeatedLinesAreCountedNotRepeated) {
  // Lines of earlier tests may have opened a window: let it close first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LogThread().Flush();
  const size_t earlier = Messages().size();
  for (int i = 0; i < 1000; ++i) QueueLog("same error");
  QueueLog("other error");
  // The count follows once the second has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LogThread().Flush();
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(earlier),
                                     messages.end()),
            (std::vector<std::string>{"same error", "other error",
                                      "(repeated 999 more times) same error"}));
}

// The counting itself, on a clock the test moves.
TEST(RepeatFilter, CountsCopiesWithinOneSecondWindows) {
  using namespace std::chrono_literals;
  TRepeatFilter filter;
  const TRepeatFilter::TClock::time_point start{};
  std::vector<std::string> summaries;
  EXPECT_TRUE(filter.Admit("a", start, summaries));
  EXPECT_FALSE(filter.Admit("a", start + 100ms, summaries));
  EXPECT_TRUE(filter.Admit("b", start + 200ms, summaries));
  EXPECT_FALSE(filter.Admit("a", start + 999ms, summaries));
  EXPECT_TRUE(summaries.empty());
  // A new window: the counts of the last one come out first, and "a" is new again.
  EXPECT_TRUE(filter.Admit("a", start + 1000ms, summaries));
  EXPECT_EQ(summaries, std::vector<std::string>{"(repeated 2 more times) a"});
  summaries.clear();
  filter.Close(start + 1500ms, summaries);
  EXPECT_TRUE(summaries.empty());  // the window that began at 1000 ms is still open
  filter.Close(start + 2000ms, summaries);
  EXPECT_TRUE(summaries.empty());  // nothing was repeated in it
  // Distinct messages past the tracked number are all admitted.
  for (size_t i = 0; i < TRepeatFilter::kMaxTracked + 10; ++i) {
    EXPECT_TRUE(filter.Admit("m" + std::to_string(i), start + 3s, summaries));
  }
}

}  // namespace
}  // namespace quorlin
