/*
 * Prepares the account and folder ownership a service needs, using the system's user database, a
 * spawned useradd and lchown. Account creation goes through the general command runner, while the
 * ownership change first puts the folder through the shared-folder test and then looks up the
 * account. That account and its group must therefore exist before a folder is given. Failures are
 * printed where they occur, and callers get only true or false.
 */
#include "app/service_account.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace quorlin {
namespace {

namespace fs = std::filesystem;

void Fail(std::string_view message) {
  std::cerr << "quorlin: " << message << std::endl;
}

}  // namespace

// `words` must hold at least the program name. The strings are copied because the argument array
// needs writable char pointers; `copy` must not change once they are taken, and the closing
// nullptr ends the array.
bool RunAdministrativeCommand(const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message uses `error` and not errno.
  // Passing `environ` gives the child our environment.
  const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    Fail("cannot run " + words.front() + ": " + std::strerror(error));
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; EINTR therefore means wait again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status, so WIFEXITED is tested first and such an end
  // counts as failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  Fail(command + " failed");
  return false;
}

bool EnsureServiceAccount(std::string_view name) {
  const std::string account(name);
  if (::getpwnam(account.c_str()) != nullptr) return true;
  if (!RunAdministrativeCommand({"useradd", "--system", "--user-group", "--no-create-home",
                                 "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                                 "--comment", "Quorlin web-application server", account})) {
    return false;
  }
  std::cout << "made the system account " << account << std::endl;
  // Looked up again, so that success means the account can be found and not just that useradd
  // exited with 0.
  return ::getpwnam(account.c_str()) != nullptr;
}

bool IsSharedSystemFolder(const std::string& folder) {
  static constexpr std::string_view kShared[] = {
      "/usr/bin",         "/usr/sbin",  "/usr/lib",       "/usr/lib64",      "/usr/libexec",
      "/usr/share",       "/usr/local", "/usr/local/bin", "/usr/local/sbin", "/usr/local/lib",
      "/usr/local/share", "/var/lib",   "/var/log",       "/var/cache",      "/var/tmp",
      "/var/spool",       "/var/www",   "/var/opt",       "/var/mail"};
  static constexpr std::string_view kSystemTrees[] = {"etc", "boot", "dev", "proc", "sys"};
  // The comparisons below are on text, so the path is normalised first: "/usr/bin/../lib/" becomes
  // "/usr/lib/", then "/usr/lib" once the trailing slash is cut.
  std::string path = fs::absolute(folder).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(path)) {
    if (part != "/" && !part.empty()) parts.push_back(part.string());
  }
  // "/" has no parts and "/srv" has one, so both are refused; "/srv/quorlin" has two and goes on
  // to the next tests.
  if (parts.size() < 2) return true;
  for (const std::string_view tree : kSystemTrees) {
    if (parts.front() == tree) return true;
  }
  // Only the exact folder matches here, unlike the trees above: "/var/log" is shared, but
  // "/var/log/quorlin" is not.
  for (const std::string_view shared : kShared) {
    if (path == shared) return true;
  }
  return false;
}

bool GiveFolderToAccount(const std::string& folder, std::string_view name, bool recursive) {
  const fs::path path = fs::absolute(folder).lexically_normal();
  if (IsSharedSystemFolder(path.string())) {
    Fail("the folder " + path.string() +
         " is shared with the system and is not given to the service account; keep the site "
         "and the log folder in folders of their own, such as /srv/quorlin/site");
    return false;
  }
  const std::string account(name);
  const passwd* user = ::getpwnam(account.c_str());
  const group* group_entry = ::getgrnam(account.c_str());
  if (user == nullptr || group_entry == nullptr) {
    Fail("no account and group " + account);
    return false;
  }
  const uid_t uid = user->pw_uid;
  const gid_t gid = group_entry->gr_gid;
  const auto give = [&](const fs::path& entry) {
    // lchown changes a symbolic link itself, so the owner of its target stays as it was.
    if (::lchown(entry.c_str(), uid, gid) == 0) return true;
    Fail("cannot give " + entry.string() + " to " + account + ": " + std::strerror(errno));
    return false;
  };
  bool all = give(path);
  std::error_code error;
  if (recursive) {
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
      // `give` stands first so that it still runs after an earlier failure; with `all` first, &&
      // would skip the remaining entries.
      all = give(it->path()) && all;
    }
  } else {
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with("Log_")) all = give(it->path()) && all;
    }
  }
  // A listing error ends either loop early, leaving entries unvisited, so the result is false even
  // if each visited one changed.
  if (error) {
    Fail("cannot read " + path.string() + ": " + error.message());
    return false;
  }
  return all;
}

}  // namespace quorlin
