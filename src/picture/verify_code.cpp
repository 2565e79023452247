#include "picture/verify_code.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "common/random.h"
#include "common/text.h"
#include "picture/bitmap.h"

namespace quorlin {

namespace {

constexpr int kCodeWidth = 90;
constexpr int kCodeHeight = 35;
constexpr int kCodeLength = 4;
constexpr std::string_view kCodeAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// DejaVu Sans Bold stands in for Verdana Bold, which is not free to ship.
constexpr const char* kCodeFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct Rgb {
  uint8_t red, green, blue;
};

void SetPixel(TPicture& picture, int x, int y, Rgb colour) {
  uint8_t* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
}

// Lays `colour` over the pixel with the given coverage (0 to 255).
void BlendPixel(TPicture& picture, int x, int y, Rgb colour, unsigned coverage) {
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height || coverage == 0) return;
  uint8_t* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  const uint8_t source[3] = {colour.red, colour.green, colour.blue};
  for (int i = 0; i < 3; ++i) {
    pixel[i] =
        static_cast<uint8_t>((source[i] * coverage + pixel[i] * (255 - coverage) + 127) / 255);
  }
}

// A white picture with a black border one pixel wide.
void DrawFrame(TPicture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const bool edge = x == 0 || y == 0 || x == picture.width - 1 || y == picture.height - 1;
      SetPixel(picture, x, y, edge ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    }
  }
}

// The code font, loaded once per thread (a FreeType face serves one thread at a time).
class CodeFont {
 public:
  CodeFont() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library_, kCodeFontPath, 0, &face_) != 0) {
      FT_Done_FreeType(library_);
      throw std::runtime_error(std::string("cannot load the verification-code font ") +
                               kCodeFontPath);
    }
  }
  ~CodeFont() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  CodeFont(const CodeFont&) = delete;
  CodeFont& operator=(const CodeFont&) = delete;

  // Draws `cp` with its character cell `cell_height` pixels high and its top-left
  // corner at (left, top), leaving the background around the strokes as it is.
  void Draw(TPicture& picture, char32_t cp, int cell_height, int left, int top, Rgb colour) {
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    request.height = static_cast<FT_Long>(cell_height) * 64;
    if (FT_Request_Size(face_, &request) != 0) return;
    if (FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0) return;
    const FT_GlyphSlot glyph = face_->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    const int baseline = top + static_cast<int>((face_->size->metrics.ascender + 32) >> 6);
    const int x0 = left + glyph->bitmap_left;
    const int y0 = baseline - glyph->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
      for (unsigned column = 0; column < bitmap.width; ++column) {
        BlendPixel(picture, x0 + static_cast<int>(column), y0 + static_cast<int>(row), colour,
                   line[column]);
      }
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

CodeFont& ThreadCodeFont() {
  thread_local CodeFont font;
  return font;
}

}  // namespace

std::string TTool::NumToImage(std::string_view code) {
  TPicture picture;
  picture.width = kCodeWidth;
  picture.height = kCodeHeight;
  picture.rgb.assign(static_cast<size_t>(kCodeWidth) * kCodeHeight * 3, 0xFF);
  size_t pos = 0;
  for (int position = 1; pos < code.size(); ++position) {
    const char32_t cp = NextCodePoint(code, pos);
    // The frame is drawn with the first character; the later rectangles draw nothing.
    if (position == 1) DrawFrame(picture);
    const Rgb colour{static_cast<uint8_t>(RandomBelow(256) & 0xC0), 0, 0};
    const int cell_height = 24 + static_cast<int>(RandomBelow(5));
    ThreadCodeFont().Draw(picture, cp, cell_height, 15 * position, 5, colour);
  }
  return BitmapToString(picture);
}

std::string TTool::getVCode(std::string& code) {
  code.clear();
  for (int i = 0; i < kCodeLength; ++i) code += kCodeAlphabet[RandomBelow(kCodeAlphabet.size())];
  return NumToImage(code);
}

}  // namespace quorlin
