// The log writer: one daily text file "Log_yyyyMMdd.txt" in the log directory
// (the folder "Log" beside the executable, or $QUORLIN_LOG_DIR when set).
// Each line reads "yyyy-MM-dd hh:mm:ss", two blanks, the message, CR LF.
//
// WriteLogNow writes at once and always. QueueLog hands the line to the writer
// thread, which every tick (about 100 ms) writes all queued lines in order in
// one append, each stamped when written; queued lines are dropped while queued
// logging is switched off (the configuration's open_log). DebugLog writes nothing.
// When standard error is connected to the journal (a systemd service: the
// JOURNAL_STREAM variable names that stream), every line written to the file
// also goes there, without the time stamp, which the journal adds itself.
//
// Thread safety: all three procedures may be called from any thread at once;
// one lock serialises the queue and every file write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorlin {

void WriteLogNow(std::string_view message);
void QueueLog(std::string_view message);
inline void DebugLog(std::string_view) {}

// The process-wide writer. Created first at start-up and destroyed last: its
// destructor stops the thread, then writes anything still queued.
class TLogThread {
 public:
  TLogThread();
  ~TLogThread();
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  void WriteNow(std::string_view message);
  void Queue(std::string_view message);
  // Queued logging follows the configuration's open_log; off until it is read.
  void SetQueueEnabled(bool enabled) { queue_enabled_.store(enabled); }
  bool QueueEnabled() const { return queue_enabled_.load(); }
  // Writes every line queued so far (used by tests and at orderly shutdown points).
  void Flush();

  // The folder the day's files are written to, ending with "/".
  static std::string Directory();
  // The full path of the file for the current local date.
  static std::string TodayFile();

 private:
  void Run();
  void DrainLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> pending_;
  std::atomic<bool> queue_enabled_{false};
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide writer (created on first use; the host touches it first).
TLogThread& LogThread();

}  // namespace quorlin
