// The verification code of the sign-in page: a short random code and its
// picture, drawn with FreeType in a font the machine has.
//
// Safe from any thread: each thread loads the font once for itself, and the
// code draws from the process-wide random source (common/random.h).
#pragma once

#include <string>
#include <string_view>

namespace quorlin::TTool {

// The 90x35 verification picture of `code` (BitmapToString form): white with a
// black border, each character drawn in black or a shade of red, 24 to 28 pixels
// high, at x = 15 * position. An empty code gives a plain white picture.
// Throws std::runtime_error when the code font cannot be loaded.
std::string NumToImage(std::string_view code);
// Draws a new 4-character code (digits and letters, each equally likely) into
// `code` and returns its picture string.
std::string getVCode(std::string& code);

}  // namespace quorlin::TTool
