// The picture room: BMP text round trips and the verification-code drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "common/base64.h"
#include "picture/bitmap.h"
#include "picture/verify_code.h"

namespace quorlin {
namespace {

// Checks the picture code from both ends: pictures built here go out as BMP text and must come
// back unchanged, while verification codes are decoded from the same text form and judged by
// counting pixels. Gradient supplies the input, with a different formula for each channel, so
// swapped channels or flipped rows show up in any picture of more than a few pixels. Values wrap
// at 256: x = 89 gives 623, stored as 111. CountPixels turns a decoded drawing into numbers, so
// the drawing tests depend on StringToBitmap working.
TPicture Gradient(int width, int height) {
  TPicture picture;
  picture.width = width;
  picture.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.rgb.push_back(static_cast<uint8_t>(x * 7));
      picture.rgb.push_back(static_cast<uint8_t>(y * 13));
      picture.rgb.push_back(static_cast<uint8_t>(x + y));
    }
  }
  return picture;
}

TEST(Picture, RoundTripThroughText) {
  // BMP rows are padded to a multiple of 4 bytes, and these widths cover each padding length: 1
  // and 5 pixels need 1 byte (3 to 4, 15 to 16), 90 needs 2 (270 to 272) and 3 needs 3 (9 to 12).
  for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {90, 35}, {5, 7}}) {
    const TPicture picture = Gradient(width, height);
    const std::string text = TTool::BitmapToString(picture);
    const auto back = TTool::StringToBitmap(text);
    ASSERT_NE(back, nullptr) << width << "x" << height;
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    EXPECT_EQ(back->rgb, picture.rgb);
  }
}

TEST(Picture, TextHasLinesOf76) {
  const std::string text = TTool::BitmapToString(Gradient(20, 20));
  size_t start = 0;
  size_t lines = 0;
  while (true) {
    const size_t end = text.find("\r\n", start);
    const size_t length = (end == std::string::npos ? text.size() : end) - start;
    ++lines;
    if (end == std::string::npos) {
      EXPECT_LE(length, 76u);
      // An empty last piece would mean the text ends in a line break; breaks may only stand
      // between lines.
      EXPECT_GT(length, 0u);
      break;
    }
    EXPECT_EQ(length, 76u);
    start = end + 2;
  }
  EXPECT_GT(lines, 1u);
  std::string bytes;
  ASSERT_TRUE(TTool::Base64DecodeBytes(text, bytes));
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24);  // bits per pixel
}

TEST(Picture, RejectsWhatIsNotAPicture) {
  EXPECT_EQ(TTool::StringToBitmap(""), nullptr);
  EXPECT_EQ(TTool::StringToBitmap("not base64!"), nullptr);
  EXPECT_EQ(TTool::StringToBitmap(TTool::Base64EncodeBytes("BM too short")), nullptr);

  std::string bytes;
  // The cases below damage one good file. At 8 pixels a row is 24 bytes and needs no padding, so
  // the byte cut off first is real pixel data.
  ASSERT_TRUE(TTool::Base64DecodeBytes(TTool::BitmapToString(Gradient(8, 8)), bytes));
  // Cut-off pixel data.
  EXPECT_EQ(TTool::StringToBitmap(TTool::Base64EncodeBytes(bytes.substr(0, bytes.size() - 1))),
            nullptr);
  // A header that claims a huge picture.
  std::string huge = bytes;
  // The width is little-endian in bytes 18 to 21, so 8 becomes 0x7F000008: still positive as a
  // signed number, but far beyond the data that follows.
  huge[21] = 0x7F;  // width's high byte
  EXPECT_EQ(TTool::StringToBitmap(TTool::Base64EncodeBytes(huge)), nullptr);
  // A compressed picture.
  std::string compressed = bytes;
  compressed[30] = 1;
  EXPECT_EQ(TTool::StringToBitmap(TTool::Base64EncodeBytes(compressed)), nullptr);
}

struct PixelCount {
  int white = 0;
  int black = 0;
  int other = 0;
};

// Counts the half-open rectangle from (x0, y0) up to but not including (x1, y1). Nothing is
// clipped, so callers must stay inside the picture.
PixelCount CountPixels(const TPicture& picture, int x0, int y0, int x1, int y1) {
  PixelCount count;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        ++count.white;
      } else if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
        ++count.black;
      } else {
        ++count.other;
      }
    }
  }
  return count;
}

TEST(VerificationCode, EmptyCodeDrawsNothing) {
  const auto picture = TTool::StringToBitmap(TTool::NumToImage(""));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 90);
  EXPECT_EQ(picture->height, 35);
  EXPECT_EQ(CountPixels(*picture, 0, 0, 90, 35).white, 90 * 35);
}

TEST(VerificationCode, FrameAndGlyphs) {
  const auto picture = TTool::StringToBitmap(TTool::NumToImage("W8mQ"));
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->width, 90);
  ASSERT_EQ(picture->height, 35);
  // A black border one pixel wide.
  const PixelCount border = CountPixels(*picture, 0, 0, 90, 1);
  EXPECT_EQ(border.black, 90);
  EXPECT_EQ(CountPixels(*picture, 0, 34, 90, 35).black, 90);
  EXPECT_EQ(CountPixels(*picture, 0, 0, 1, 35).black, 35);
  EXPECT_EQ(CountPixels(*picture, 89, 0, 90, 35).black, 35);
  // Left of the first character (x = 15) the inside stays white.
  EXPECT_EQ(CountPixels(*picture, 1, 1, 14, 34).white, 13 * 33);
  // Each character leaves ink in its own column band; only red may be used.
  for (int i = 1; i <= 4; ++i) {
    // The bands start at x = 15, 30, 45 and 60. Rows 1 to 33 leave out the border, whose black
    // would otherwise count as ink.
    const PixelCount band = CountPixels(*picture, 15 * i, 1, 15 * i + 12, 34);
    EXPECT_GT(band.black + band.other, 20) << i;
  }
  for (size_t i = 0; i < picture->rgb.size(); i += 3) {
    // White, black, grey and a blend such as (255, 128, 128) pass both checks. Blue fails this
    // one; cyan, with green equal to blue, fails only the next.
    EXPECT_EQ(picture->rgb[i + 1], picture->rgb[i + 2]);  // green == blue: no other hue
    EXPECT_LE(picture->rgb[i + 1], picture->rgb[i]);
  }
}

TEST(VerificationCode, DrawsFromTheWholeAlphabet) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    std::string code;
    const std::string picture = TTool::getVCode(code);
    ASSERT_EQ(code.size(), 4u);
    for (const char c : code) {
      EXPECT_NE(alphabet.find(c), std::string::npos) << code;
      seen.insert(c);
    }
    if (i == 0) {
      EXPECT_NE(TTool::StringToBitmap(picture), nullptr);
    }
  }
  EXPECT_EQ(seen.size(), alphabet.size());  // 800 draws: a miss has odds of about 1e-4
}

}  // namespace
}  // namespace quorlin
