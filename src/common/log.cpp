#include "common/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/datetime.h"
#include "common/files.h"
#include "common/text.h"
#include "common/url_codec.h"

namespace quorlin {

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);

// Set by RequestLogReopen (perhaps in a signal handler), taken by the writer.
std::atomic<bool> reopen_requested{false};

// True when the descriptor `fd` is the stream the service manager connected
// to the journal: JOURNAL_STREAM names its device and inode ("dev:ino"). A
// program that merely inherited the variable, with the descriptor sent
// elsewhere, does not match.
bool IsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

bool StandardErrorIsJournal() {
  return IsJournalStream(STDERR_FILENO);
}

// Under the service manager each line also goes to standard error, where the
// journal stamps it itself, so the message goes alone.
void CopyToJournal(const std::vector<std::string>& messages) {
  static const bool enabled = StandardErrorIsJournal();
  if (!enabled) return;
  std::string block;
  for (const std::string& message : messages) {
    block += EscapeForLog(message, kMaxLogMessageBytes);
    block += '\n';
  }
  WriteAll(STDERR_FILENO, block);  // when the journal is gone, the file still gets the lines
}

// Appends the lines to today's file in one write; the file is complete on disk
// when it returns. A file that cannot be opened loses these lines (nothing else
// can report it).
void AppendLines(const std::vector<std::string>& messages) {
  CopyToJournal(messages);
  std::string block;
  for (const std::string& message : messages) {
    block += FormatLocal(Now(), "%Y-%m-%d %H:%M:%S");
    block += "  ";
    block += EscapeForLog(message, kMaxLogMessageBytes);
    block += "\r\n";
  }
  std::error_code ignored;
  std::filesystem::create_directories(TLogThread::Directory(), ignored);
  std::FILE* file = OpenForAppending(TLogThread::TodayFile());
  if (file == nullptr) return;
  std::fwrite(block.data(), 1, block.size(), file);
  std::fclose(file);
}

}  // namespace

bool TRepeatFilter::Admit(const std::string& message, TClock::time_point now,
                          std::vector<std::string>& summaries) {
  Close(now, summaries);
  if (!window_open_) {
    window_open_ = true;
    window_start_ = now;
  }
  const auto seen = repeats_.find(message);
  if (seen != repeats_.end()) {
    ++seen->second;
    return false;
  }
  if (repeats_.size() < kMaxTracked) repeats_.emplace(message, 0);
  return true;
}

void TRepeatFilter::Close(TClock::time_point now, std::vector<std::string>& summaries) {
  if (!window_open_ || now - window_start_ < kWindow) return;
  Summarise(summaries);
}

void TRepeatFilter::Summarise(std::vector<std::string>& summaries) {
  for (const auto& [message, count] : repeats_) {
    if (count == 0) continue;
    summaries.push_back("(repeated " + std::to_string(count) + " more times) " + message);
  }
  repeats_.clear();
  window_open_ = false;
}

TLogThread::TLogThread() : thread_([this](TStopWait& wait) { Run(wait); }) {}

void TLogThread::WriteAccessLinesLocked() {
  if (access_pending_.empty()) return;
  // The queue's room is kept for the next tick's lines.
  const std::string_view block = access_pending_;
  struct TClearAfter {
    std::string& pending;
    ~TClearAfter() { pending.clear(); }
  } clear_after{access_pending_};
  static const bool to_journal = IsJournalStream(STDOUT_FILENO);
  if (to_journal) {
    WriteAll(STDOUT_FILENO, block);
    return;
  }
  const std::string path = TodayAccessFile();
  const bool reopen = reopen_requested.exchange(false);
  if (access_file_ != nullptr && (reopen || path != access_path_)) {
    std::fclose(access_file_);
    access_file_ = nullptr;
  }
  if (access_file_ == nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(Directory(), ignored);
    access_file_ = OpenForAppending(path);
    if (access_file_ == nullptr) return;  // these lines are lost; nothing else can report it
    access_path_ = path;
  }
  std::fwrite(block.data(), 1, block.size(), access_file_);
  std::fflush(access_file_);
}

TLogThread::~TLogThread() {
  thread_.Stop();
  // Lines queued during an orderly shutdown (the server's stop line) are kept,
  // and so are the counts of repeated lines.
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::string> summaries;
  repeats_.Summarise(summaries);
  for (std::string& summary : summaries) pending_.push_back(std::move(summary));
  DrainLocked(lock);
  if (access_file_ != nullptr) std::fclose(access_file_);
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

std::string TLogThread::TodayAccessFile() {
  return Directory() + "Access_" + FormatLocal(Now(), "%Y%m%d") + ".txt";
}

void TLogThread::WriteNow(std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  AppendLines({std::string(message)});
}

void TLogThread::Queue(std::string_view message) {
  if (!queue_enabled_.load()) return;
  std::string line(message);
  std::vector<std::string> summaries;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool admitted = repeats_.Admit(line, TRepeatFilter::TClock::now(), summaries);
  for (std::string& summary : summaries) pending_.push_back(std::move(summary));
  if (admitted) pending_.push_back(std::move(line));
}

void TLogThread::QueueAccess(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  access_pending_.append(line);
  access_pending_ += '\n';
}

void TLogThread::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  DrainLocked(lock);
}

void TLogThread::DrainLocked(std::unique_lock<std::mutex>& /*held*/) {
  std::vector<std::string> summaries;
  repeats_.Close(TRepeatFilter::TClock::now(), summaries);
  for (std::string& summary : summaries) pending_.push_back(std::move(summary));
  WriteAccessLinesLocked();
  if (pending_.empty()) return;
  std::vector<std::string> batch(std::make_move_iterator(pending_.begin()),
                                 std::make_move_iterator(pending_.end()));
  pending_.clear();
  AppendLines(batch);
}

void TLogThread::Run(TStopWait& wait) {
  while (wait.Sleep(kTick)) {
    std::unique_lock<std::mutex> lock(mutex_);
    DrainLocked(lock);
  }
}

TLogThread& LogThread() {
  static TLogThread writer;
  return writer;
}

namespace {

struct TRequestLogContext {
  bool active = false;
  std::string_view id;
  std::string_view method;
  std::string_view path;
  std::string action;  // "controller.action", copied: the controller ends first
};
thread_local TRequestLogContext t_request;

// The message with the thread's request named before it, when there is one.
std::string WithRequest(std::string_view message) {
  constexpr size_t kLoggedPathBytes = 200;
  std::string line = "[";
  line.append(t_request.id).append(" ").append(t_request.method).append(" ");
  line += EscapeForLog(t_request.path, kLoggedPathBytes);
  if (!t_request.action.empty()) line.append(" ").append(t_request.action);
  line.append("] ").append(message);
  return line;
}

}  // namespace

TLogRequestScope::TLogRequestScope(std::string_view id, std::string_view method,
                                   std::string_view path) {
  t_request.active = true;
  t_request.id = id;
  t_request.method = method;
  t_request.path = path;
  t_request.action.clear();
}

TLogRequestScope::~TLogRequestScope() {
  t_request.active = false;
  t_request.id = t_request.method = t_request.path = {};
  t_request.action.clear();
}

void TLogRequestScope::SetAction(std::string_view controller, std::string_view action) {
  if (!t_request.active) return;
  t_request.action.clear();
  if (!controller.empty() || !action.empty()) {
    t_request.action.append(controller).append(".").append(action);
  }
}

void WriteLogNow(std::string_view message) {
  if (t_request.active) {
    LogThread().WriteNow(WithRequest(message));
  } else {
    LogThread().WriteNow(message);
  }
}
void QueueAccessLog(std::string_view line) {
  LogThread().QueueAccess(line);
}

void RequestLogReopen() {
  reopen_requested.store(true);
}

void QueueLog(std::string_view message) {
  if (t_request.active) {
    LogThread().Queue(WithRequest(message));
  } else {
    LogThread().Queue(message);
  }
}

}  // namespace quorlin
