/*
 * Splits a typed line into words, picks a handler by the first word in lower case, and writes the
 * answer to the caller's stream. Handlers return true when they understood the line, even if the
 * operation itself failed, and false to have RunConsoleLine print the help. Exceptions from a
 * handler end in RunConsoleLine as well, which logs and reports them. Nothing is stored here
 * between lines: the server, caches and sessions are reached through the functions called.
 */
#include "app/console_commands.h"

#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "app/mvc_app.h"
#include "app/panel_commands.h"
#include "common/log.h"
#include "common/text.h"
#include "view/page.h"

namespace quorlin {

namespace {

// The blank-separated words of a line.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsBlankOrControl(line[pos])) ++pos;
    const size_t begin = pos;
    while (pos < line.size() && !IsBlankOrControl(line[pos])) ++pos;
    // Trailing blanks leave begin at the end of the line, and without this test they would add an
    // empty last word. A blank line thus yields no words at all.
    if (pos > begin) words.emplace_back(line.substr(begin, pos - begin));
  }
  return words;
}

void ListLines(const std::vector<std::string>& lines, std::string_view empty, std::ostream& out) {
  if (lines.empty()) out << empty << '\n';
  for (const std::string& line : lines) out << line << '\n';
}

// pages / sqls with their sub-commands.
bool CacheCommand(TCacheKind kind, const std::vector<std::string>& words, std::ostream& out) {
  TTextCache& cache = CacheOf(kind);
  if (words.size() == 1) {
    ListLines(cache.Keys(), "(empty)", out);
    return true;
  }
  const std::string action = LowerCase(words[1]);
  // The word count must match exactly, so "pages clear x" clears nothing and falls through to the
  // help.
  if (action == "clear" && words.size() == 2) {
    cache.Clear();
    out << "cleared\n";
    return true;
  }
  if (action == "rm" && words.size() == 3) {
    // The key is used as typed; only the action word was put in lower case.
    out << (cache.Remove(words[2]) ? "removed " : "not cached: ") << words[2] << '\n';
    return true;
  }
  return false;
}

bool SessionsCommand(const std::vector<std::string>& words, std::ostream& out) {
  if (words.size() == 1) {
    ListLines(SessionLines(), "(no sessions)", out);
    return true;
  }
  const std::string action = LowerCase(words[1]);
  if (action == "clear" && words.size() == 2) {
    out << "sessions removed: " << ClearSessions() << '\n';
    return true;
  }
  if (action == "rm" && words.size() == 3) {
    // deleteSession cannot tell a missing id from a present one; the listing can.
    bool listed = false;
    // Once a line matches, the short circuit skips the remaining comparisons. The answer below
    // rests on this listing, not on a result of RemoveSession.
    for (const std::string& line : SessionLines())
      listed = listed || SessionIdOfLine(line) == words[2];
    if (listed) RemoveSession(words[2]);
    out << (listed ? "removed " : "no session ") << words[2] << '\n';
    return true;
  }
  return false;
}

bool ConfigCommand(const std::vector<std::string>& words, std::ostream& out) {
  // A bare "config" has no meaning of its own and gets the help.
  if (words.size() != 2 || LowerCase(words[1]) != "reload") return false;
  const TConfigApplied applied = ReloadConfig();
  if (applied.applied) {
    out << "config.json applied\n";
  } else {
    out << "config.json did not load; the reasons are in the log (" << TLogThread::TodayFile()
        << ")\n";
  }
  // A failed reload also counts as understood, since its reason has been printed and the help
  // would only distract.
  return true;
}

bool ServerCommand(const std::string& command, std::ostream& out) {
  if (command == "start") {
    // StartServer begins by stopping the current server, so without this test a second "start"
    // would restart it and cut off its work.
    if (ServerRunning()) {
      out << "already running: " << BrowserUrl(ServerStatus()) << '\n';
    } else {
      StartFromConsole(out);
    }
  } else if (command == "stop") {
    // Read before the stop, because afterwards the server is gone and the answer would be "not
    // running" each time.
    const bool was_running = ServerRunning();
    StopServer();
    out << (was_running ? "stopped\n" : "not running\n");
  } else if (command == "status") {
    // Read once, so that both status lines follow from the same value; "0" stands for a stopped
    // server.
    const std::string port = ServerStatus();
    out << (port == "0" ? std::string("stopped") : "running: " + BrowserUrl(port)) << '\n';
    if (port != "0") out << ObservabilityStatus() << '\n';
  } else if (command == "routes") {
    ListLines(RouteLines(), "(no routes)", out);
  } else if (command == "log") {
    const TLogReading reading = ReadTodayLog();
    out << reading.text;
    // Ends the answer with a newline even if the log is empty or stops mid-line. The empty test
    // goes first because back() needs a character.
    if (reading.text.empty() || reading.text.back() != '\n') out << '\n';
  } else {
    return false;
  }
  return true;
}

}  // namespace

void StartFromConsole(std::ostream& out) {
  const std::string port = StartServer();
  // StartServer clears the refusal before it tries, so text found here belongs to this attempt. A
  // failure without it has another cause, which the next branch sends the reader to the log for.
  if (port == kStartFailed && !StartRefusal().empty()) {
    out << "start failed: " << StartRefusal() << '\n';
  } else if (port == kStartFailed) {
    out << "start failed (" << kStartFailed << "): config.json配置文件错误; see the log ("
        << TLogThread::TodayFile() << ")\n";
  } else {
    out << "running: " << BrowserUrl(port) << '\n';
  }
}

void RunConsoleLine(std::string_view line, std::ostream& out) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return;
  const std::string command = LowerCase(words[0]);
  bool known = false;
  try {
    // Only a lone word can be a server command, so "stop now" prints the help and leaves the
    // server running. A lone "pages" is turned down there and goes on to the branches below.
    if (words.size() == 1 && ServerCommand(command, out)) {
      known = true;
    } else if (command == "pages") {
      known = CacheCommand(TCacheKind::kPages, words, out);
    } else if (command == "sqls") {
      known = CacheCommand(TCacheKind::kSqlFiles, words, out);
    } else if (command == "sessions") {
      known = SessionsCommand(words, out);
    } else if (command == "config") {
      known = ConfigCommand(words, out);
    }
  } catch (const std::exception& error) {
    QueueLog(std::string("console command failed: ") + error.what());
    out << "failed: " << error.what() << '\n';
    // Marks the line as handled, so the failure is not followed by the help.
    known = true;
  }
  // "help" has no branch of its own; it arrives here like an unknown word.
  if (!known) out << kConsoleHelp << '\n';
  out.flush();
}

}  // namespace quorlin
