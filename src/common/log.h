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
// The access log (one line per answered request, http/access_log.h) goes
// through the same thread to a file of its own, "Access_yyyyMMdd.txt" in the
// same folder, kept open and opened anew at the next tick after the day
// changes or RequestLogReopen (the service front end calls it on SIGHUP, so
// that logrotate may move the file). Its lines carry their own time and are
// neither stamped, filtered for repeats nor switched off by open_log. Under
// the service manager, when standard output is connected to the journal, they
// go there instead of to a file.
//
// Thread safety: all these procedures may be called from any thread at once;
// one lock serialises the queue and every file write. RequestLogReopen is
// also safe in a signal handler.
//
// A message is one line: control characters in it are written escaped
// ("\\r", "\\n", "\\xHH"; see EscapeForLog in common/text.h), so no message,
// whatever text it carries, can write a line of its own, and a message is cut
// after kMaxLogMessageBytes. Callers still pass outside text through
// EscapeForLog with its shorter limit. A queued message identical to one
// queued less than a second before is counted instead of queued; at the end of
// that second one line "(repeated N more times) " + message follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/stoppable_thread.h"

namespace quorlin {

inline constexpr size_t kMaxLogMessageBytes = 8192;

void WriteLogNow(std::string_view message);
void QueueLog(std::string_view message);
// Queues one access-log line (without its line end; the caller has escaped it).
void QueueAccessLog(std::string_view line);
// Asks the writer to open the access-log file anew at its next tick.
void RequestLogReopen();
inline void DebugLog(std::string_view) {}

// Names the request the calling thread is answering in every line that thread
// logs: while a scope lives, WriteLogNow and QueueLog put
// "[<id> <method> <path> <controller.action>] " before the message (the path
// escaped and cut; the action once SetAction named it). The views must
// outlive the scope. One scope per thread at a time; it belongs to that thread.
class TLogRequestScope {
 public:
  TLogRequestScope(std::string_view id, std::string_view method, std::string_view path);
  ~TLogRequestScope();
  TLogRequestScope(const TLogRequestScope&) = delete;
  TLogRequestScope& operator=(const TLogRequestScope&) = delete;

  // The controller class and action now answering the thread's request, if a
  // scope lives; empty names clear it.
  static void SetAction(std::string_view controller, std::string_view action);
};

// Counts repeated messages within windows of one second. The window opens
// with the first message admitted after the previous one closed; a message seen
// before in the open window is counted and refused. When the window closes
// (noticed at the next Admit or Close with a later `now`), each counted message
// yields one summary line. At most kMaxTracked distinct messages are tracked
// per window; beyond that, messages are admitted without counting.
//
// Not thread-safe: TLogThread calls it under its lock.
class TRepeatFilter {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr size_t kMaxTracked = 1024;
  static constexpr TClock::duration kWindow = std::chrono::seconds(1);

  // True when `message` should be written. Summaries of a window that has
  // closed by `now` are appended to `summaries` first.
  bool Admit(const std::string& message, TClock::time_point now,
             std::vector<std::string>& summaries);
  // Appends the summaries of the open window when it has closed by `now`.
  void Close(TClock::time_point now, std::vector<std::string>& summaries);
  // Closes the open window now, whatever its age (at exit).
  void Summarise(std::vector<std::string>& summaries);

 private:
  std::unordered_map<std::string, size_t> repeats_;  // message -> refused copies
  TClock::time_point window_start_{};
  bool window_open_ = false;
};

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
  void QueueAccess(std::string_view line);
  // Queued logging follows the configuration's open_log; off until it is read.
  void SetQueueEnabled(bool enabled) { queue_enabled_.store(enabled); }
  bool QueueEnabled() const { return queue_enabled_.load(); }
  // Writes every line queued so far (used by tests and at orderly shutdown points).
  void Flush();

  // The folder the day's files are written to, ending with "/".
  static std::string Directory();
  // The full path of the file for the current local date.
  static std::string TodayFile();
  // The full path of the access log for the current local date.
  static std::string TodayAccessFile();

 private:
  void Run(TStopWait& wait);
  void DrainLocked(std::unique_lock<std::mutex>& lock);
  void WriteAccessLinesLocked();

  std::mutex mutex_;
  std::deque<std::string> pending_;
  // Access-log lines queued, each ended by a line feed: one text, so that a
  // line costs no allocation of its own.
  std::string access_pending_;
  // The open access log and the path it was opened at (null: none yet).
  std::FILE* access_file_ = nullptr;
  std::string access_path_;
  TRepeatFilter repeats_;
  std::atomic<bool> queue_enabled_{false};
  TStoppableThread thread_;  // last: starts after every other member exists
};

// The process-wide writer (created on first use; the host touches it first).
TLogThread& LogThread();

}  // namespace quorlin
