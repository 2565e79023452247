/*
 * Reads, writes, replaces and opens files through POSIX descriptors, and finds the program's own
 * folder. TUniqueFd owns a descriptor and closes it on every way out, unless release hands it on.
 * Reads and writes go on after an interrupting signal and after partial transfers. Depending on
 * the function, failure is a false, a null stream or an exception.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

namespace quorlin {

TUniqueFd::~TUniqueFd() {
  // A negative number means no descriptor is held; 0 is a valid one.
  if (fd_ >= 0) ::close(fd_);
}

TUniqueFd& TUniqueFd::operator=(TUniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// Hands the descriptor to the caller, who must close it from then on; the destructor finds -1 and
// does nothing.
int TUniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const TUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  const int fd = file.get();
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  // The size known when the file was opened is what is read.
  bytes.resize(ok ? static_cast<size_t>(info.st_size) : 0);
  size_t filled = 0;
  while (ok && filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    // A read of 0 means the file ended sooner than its size said. That still counts as success,
    // and the resize below cuts `bytes` to what was read.
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return ok;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  // Beside the target, so both are on one file system, as rename requires. Content, mode and fsync
  // are all done before the rename, so a reader of `path` finds the old file or the complete new
  // one.
  const std::string temporary = path + ".new";
  {
    // A file created here starts with 0600, so other users cannot open it before fchmod sets the
    // wanted mode.
    TUniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // fchmod as well: open's mode is narrowed by the umask.
    if (!out.valid() || !WriteAll(out.get(), bytes) || ::fchmod(out.get(), mode) != 0 ||
        ::fsync(out.get()) != 0) {
      ::unlink(temporary.c_str());
      throw std::runtime_error(path + " cannot be written");
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(path + " cannot be replaced");
  }
}

bool GiveNewFileToFolderOwner(int fd, const std::string& path) {
  // A process that is not root already creates files as its own user, so nothing needs changing.
  if (::geteuid() != 0) return true;
  const size_t slash = path.rfind('/');
  // The slash is kept so that a file directly under the root gives "/" and not an empty folder
  // name; "logs/a.log" gives "logs/".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat folder_status {};
  if (::stat(folder.c_str(), &folder_status) != 0 || folder_status.st_uid == 0) return true;
  return ::fchown(fd, folder_status.st_uid, folder_status.st_gid) == 0;
}

std::FILE* OpenForAppending(const std::string& path) {
  const bool root = ::geteuid() == 0;
  // Root follows no link there: the folder's owner could point it at any file.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (root ? O_NOFOLLOW : 0);
  // O_EXCL tells a file made now from one that was there.
  TUniqueFd file(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644));
  const bool created = file.valid();
  // The second try has no O_CREAT, so it opens only a file that already exists and leaves its
  // owner alone.
  if (!created) file = TUniqueFd(::open(path.c_str(), flags));
  if (!file.valid()) return nullptr;
  // Failing leaves the file to root; what is written to it is not lost.
  if (created) GiveNewFileToFolderOwner(file.get(), path);
  // fdopen takes the descriptor over only when it succeeds, so it is released only then; otherwise
  // `file` closes it.
  std::FILE* stream = ::fdopen(file.get(), "ab");
  if (stream != nullptr) file.release();
  return stream;
}

std::string AppPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  // Keeps everything up to the last slash: "/opt/app/server" becomes "/opt/app/", ready for a file
  // name to be appended.
  path.erase(path.find_last_of('/') + 1);
  return path;
}

}  // namespace quorlin
