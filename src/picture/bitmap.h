// Pictures in memory and as text: a 24-bit RGB raster, and its form as a BMP
// file in Base64 that pages show in an img element.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// A raster picture, 24-bit RGB, rows top to bottom.
struct TPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

namespace TTool {

// The picture as a 24-bit BMP file in Base64 with CR LF after every 76 characters.
std::string BitmapToString(const TPicture& picture);
// Reads BitmapToString's text (any uncompressed 24- or 32-bit BMP); nullptr for
// text that is not Base64 or bytes that are not such a picture.
std::unique_ptr<TPicture> StringToBitmap(std::string_view text);
}  // namespace TTool

}  // namespace quorlin
