// Whole-file reading and writing, and the owner of a POSIX file descriptor.
//
// Stateless functions; each may be called from several threads at once (two
// writers of the same path race, the last rename wins). A TUniqueFd belongs
// to one owner at a time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quorlin {

// Owns one file descriptor and closes it in its destructor; -1 owns nothing.
class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd();
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(other.release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept;
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives up ownership and returns the descriptor.
  int release();

 private:
  int fd_ = -1;
};

// Reads the whole file as bytes, in one read of the size the file had when it
// was opened; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR;
// false on any other failure.
bool WriteAll(int fd, std::string_view bytes);

// Replaces the file at `path` with `bytes` so that a reader sees either the old
// or the new content, never a part: a new file beside it (created with `mode`,
// flushed to disk) is renamed over it. Throws std::runtime_error naming the
// path when it cannot; the old file is then unchanged.
void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

// Opens `path` for appending ("ab"), creating it (mode 0644 less the umask)
// when it is missing; nullptr when it cannot. A file that root creates in a
// folder another account owns is given to that account, so that the service
// running as that account can append to the day's log file an operator's
// command (run as root) began. Root does not follow a symbolic link at
// `path` (nullptr then).
std::FILE* OpenForAppending(const std::string& path);

// When the process runs as root, gives the file `fd` (just made at `path`) to
// the owner of its folder unless root owns that folder too: files an
// operator's command makes in a service's folders stay usable by the service.
// False only when handing it over failed; the file then stays root's.
bool GiveNewFileToFolderOwner(int fd, const std::string& path);

// The directory of the executable, ending with "/".
std::string AppPath();

}  // namespace quorlin
