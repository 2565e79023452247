/*
 * Looks at and closes other programs' windows over one Xlib connection, opened in the constructor
 * and reached by the methods through Of(), which restores the type the header hides. A caller gets
 * a window id from FindWindow, hands it to Capture or Close, and compares two captures with Alike,
 * which needs no display. The window methods do not test the connection for null, so Connected()
 * must hold before they are used.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <thread>

namespace quorlin::testing {

namespace {

Display* Of(void* display) {
  return static_cast<Display*>(display);
}

}  // namespace

TXDisplay::TXDisplay() : display_(XOpenDisplay(nullptr)) {}

TXDisplay::~TXDisplay() {
  if (display_ != nullptr) XCloseDisplay(Of(display_));
}

std::string TXDisplay::TitleOf(unsigned long window) {
  Display* display = Of(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length of 1024 counts 32-bit units, so up to 4096 bytes of title are read. A window
  // without this property yields an empty title.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

std::optional<unsigned long> TXDisplay::FindWindow(const std::string& title,
                                                   std::chrono::milliseconds timeout) {
  Display* display = Of(display_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls about every 50 ms; the deadline is tested first, so a zero timeout returns nullopt
  // without looking.
  while (std::chrono::steady_clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<unsigned long> found;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      // Top of the stack first: the one a person sees.
      for (unsigned i = count; i > 0 && !found; --i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i - 1], &attributes) &&
            attributes.map_state == IsViewable && TitleOf(children[i - 1]) == title) {
          found = children[i - 1];
        }
      }
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TPicture TXDisplay::Capture(unsigned long window) {
  Display* display = Of(display_);
  XSync(display, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  TPicture picture{attributes.width, attributes.height, {}};
  picture.pixels.reserve(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // The mask drops bits above the 24 colour bits, so padding cannot make two captures differ.
      picture.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return picture;
}

void TXDisplay::Close(unsigned long window) {
  Display* display = Of(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // XSendEvent only queues the request, hence the flush.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool Alike(const TPicture& a, const TPicture& b) {
  // A failed capture is empty and so matches nothing, not even another failed one.
  if (a.pixels.empty() || a.width != b.width || a.height != b.height) return false;
  size_t same = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    bool close = true;
    for (int shift : {0, 8, 16}) {
      const int p = static_cast<int>((a.pixels[i] >> shift) & 0xFF);
      const int q = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
      close = close && std::abs(p - q) <= 16;
    }
    if (close) ++same;
  }
  // Of 20000 pixels at least 19600 must be close, so up to 400 may differ by any amount.
  return same * 100 >= a.pixels.size() * 98;
}

}  // namespace quorlin::testing
