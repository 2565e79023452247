#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/datetime.h"
#include "common/tools.h"

namespace quorlin {

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);

// Appends the lines to today's file in one write; the file is complete on disk
// when it returns. A file that cannot be opened loses these lines (nothing else
// can report it).
void AppendLines(const std::vector<std::string>& messages) {
  std::string block;
  for (const std::string& message : messages) {
    block += FormatLocal(Now(), "%Y-%m-%d %H:%M:%S");
    block += "  ";
    block += message;
    block += "\r\n";
  }
  std::error_code ignored;
  std::filesystem::create_directories(TLogThread::Directory(), ignored);
  std::FILE* file = std::fopen(TLogThread::TodayFile().c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(block.data(), 1, block.size(), file);
  std::fclose(file);
}

}  // namespace

TLogThread::TLogThread() : thread_([this] { Run(); }) {}

TLogThread::~TLogThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Lines queued during an orderly shutdown (the server's stop line) are kept.
  Flush();
}

std::string TLogThread::Directory() {
  const char* override_dir = std::getenv("QUORLIN_LOG_DIR");
  if (override_dir != nullptr && *override_dir != '\0') {
    std::string dir = override_dir;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  return TTool::PathFmt(AppPath() + "Log/");
}

std::string TLogThread::TodayFile() {
  return Directory() + "Log_" + FormatLocal(Now(), "%Y%m%d") + ".txt";
}

void TLogThread::WriteNow(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  AppendLines({std::string(message)});
}

void TLogThread::Queue(std::string_view message) {
  if (!queue_enabled_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.emplace_back(message);
}

void TLogThread::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  DrainLocked(lock);
}

void TLogThread::DrainLocked(std::unique_lock<std::mutex>& /*held*/) {
  if (pending_.empty()) return;
  std::vector<std::string> batch(std::make_move_iterator(pending_.begin()),
                                 std::make_move_iterator(pending_.end()));
  pending_.clear();
  AppendLines(batch);
}

void TLogThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kTick, [this] { return stopping_; });
    if (stopping_) break;
    DrainLocked(lock);
  }
}

TLogThread& LogThread() {
  static TLogThread writer;
  return writer;
}

void WriteLogNow(std::string_view message) {
  LogThread().WriteNow(message);
}
void QueueLog(std::string_view message) {
  LogThread().Queue(message);
}

}  // namespace quorlin
