// The rules a decoded request path meets before any file or route is looked
// up: one spelling of each path, and no way out of the web root.
//
// Pure functions of their argument; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

// The one spelling of a decoded request path that the directory rules and the
// route table see: backslashes read as "/", empty and "." segments dropped, a
// leading "/" and a trailing "/" only where the path ended with a separator
// (or a "." segment). ".." segments are kept, for IsSafeRequestPath to refuse.
// "//view/./a.html", "/\\view/a.html" and "view/a.html" all become "/view/a.html".
std::string NormaliseRequestPath(std::string_view path);

// True when a decoded request path stays below the web root: no NUL, no
// backslash followed by "..", and no ".." segment.
bool IsSafeRequestPath(std::string_view path);

}  // namespace quorlin
