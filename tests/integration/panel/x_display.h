// A test's own connection to the X server of DISPLAY, to look at the windows
// of other programs as a person would: find a shown window by its title, read
// what it shows, close it as a window manager does. Xlib stays in the .cpp
// (its macros clash with Qt's names).
//
// One object per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlin::testing {

// The pixels of a window, row by row, as 0xRRGGBB.
struct TPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const TPicture&) const = default;
};

class TXDisplay {
 public:
  // Connects to DISPLAY; Connected() says whether that worked.
  TXDisplay();
  ~TXDisplay();
  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  bool Connected() const { return display_ != nullptr; }
  // A mapped top-level window whose UTF-8 title (_NET_WM_NAME) is `title`,
  // waited for up to `timeout`.
  std::optional<unsigned long> FindWindow(const std::string& title,
                                          std::chrono::milliseconds timeout);
  // What the server shows of the window; empty when it cannot be read.
  TPicture Capture(unsigned long window);
  // Asks the window to close (WM_DELETE_WINDOW), as a window manager does.
  void Close(unsigned long window);

 private:
  std::string TitleOf(unsigned long window);

  void* display_ = nullptr;  // Display*
};

// Alike to the eye: the same size and nearly every pixel nearly the same.
bool Alike(const TPicture& a, const TPicture& b);

}  // namespace quorlin::testing
