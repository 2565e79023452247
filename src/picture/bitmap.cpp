/*
 * Converts a raster to Base64 text and back, with a BMP file held in memory as the step between.
 * BitmapToString runs EncodeBmp, encodes the bytes and breaks the text into lines; StringToBitmap
 * decodes the text and hands the bytes to DecodeBmp. Both directions share the little-endian
 * helpers and RowStride, so they agree on the file layout. The encoder relies on its TPicture
 * being consistent, while the decoder checks the header and the data size before it allocates or
 * copies pixels.
 */
#include "picture/bitmap.h"

#include "common/base64.h"

namespace quorlin {

namespace {

// ---------------------------------------------------------------------------
// BMP files (24-bit, uncompressed, rows bottom to top, each padded to 4 bytes)

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr int kMaxPictureSide = 16384;

// Appends the lowest `bytes` bytes of `value`, least significant first: 54 in 4 bytes becomes 36
// 00 00 00 in hex. `bytes` may be at most 4, since a larger count would shift a 32-bit value too
// far.
void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Does no bounds check: the caller makes sure that `pos + bytes` lies within `in`.
uint32_t GetLE(std::string_view in, size_t pos, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits.
    value = value << 8 | static_cast<unsigned char>(in[pos + static_cast<size_t>(i)]);
  }
  return value;
}

// Rounds a row up to a multiple of 4 bytes: 90 pixels of 3 bytes are 270, and (270 + 3) / 4 * 4
// gives 272.
size_t RowStride(int width, int bytes_per_pixel) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel) + 3) / 4 * 4;
}

// Needs `rgb` to hold width * height * 3 bytes; the size is not checked here. A 90x35 picture
// gives 35 rows of 272 bytes, 9520 in all, and a file of 9574 with the 54 header bytes.
std::string EncodeBmp(const TPicture& picture) {
  const size_t stride = RowStride(picture.width, 3);
  const size_t pixel_bytes = stride * static_cast<size_t>(picture.height);
  std::string out;
  out.reserve(kFileHeaderSize + kInfoHeaderSize + pixel_bytes);
  out += "BM";
  PutLE(out, static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + pixel_bytes), 4);
  PutLE(out, 0, 4);  // reserved
  PutLE(out, kFileHeaderSize + kInfoHeaderSize, 4);
  PutLE(out, kInfoHeaderSize, 4);
  PutLE(out, static_cast<uint32_t>(picture.width), 4);
  PutLE(out, static_cast<uint32_t>(picture.height), 4);
  PutLE(out, 1, 2);   // planes
  PutLE(out, 24, 2);  // bits per pixel
  PutLE(out, 0, 4);   // no compression
  PutLE(out, static_cast<uint32_t>(pixel_bytes), 4);
  PutLE(out, 0, 4);  // resolution: unspecified
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);  // palette: none
  PutLE(out, 0, 4);
  for (int y = picture.height - 1; y >= 0; --y) {
    const size_t row_start = out.size();
    const uint8_t* row = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
    for (const uint8_t* pixel = row; pixel != row + static_cast<size_t>(picture.width) * 3;
         pixel += 3) {
      out += static_cast<char>(pixel[2]);  // blue, green, red
      out += static_cast<char>(pixel[1]);
      out += static_cast<char>(pixel[0]);
    }
    // Fills the row up to the stride with zero bytes; without them each following row would start
    // too early.
    out.resize(row_start + stride, '\0');
  }
  return out;
}

// Reads an uncompressed 24- or 32-bit BMP; nullptr for anything else.
std::unique_ptr<TPicture> DecodeBmp(std::string_view bytes) {
  // Guarantees 54 bytes, which covers the header reads below; the last of them ends at byte 34.
  if (bytes.size() < kFileHeaderSize + kInfoHeaderSize || bytes.substr(0, 2) != "BM") {
    return nullptr;
  }
  const uint32_t data_offset = GetLE(bytes, 10, 4);
  const uint32_t info_size = GetLE(bytes, 14, 4);
  const auto width = static_cast<int32_t>(GetLE(bytes, 18, 4));
  const auto raw_height = static_cast<int32_t>(GetLE(bytes, 22, 4));
  const uint32_t planes = GetLE(bytes, 26, 2);
  const uint32_t bits = GetLE(bytes, 28, 2);
  const uint32_t compression = GetLE(bytes, 30, 4);
  // The side limits also bound the arithmetic that follows: the height can be negated without
  // overflow, and the pixel data comes to at most 16384 * 4 * 16384 bytes.
  if (info_size < kInfoHeaderSize || planes != 1 || (bits != 24 && bits != 32) ||
      compression != 0 || width <= 0 || width > kMaxPictureSide || raw_height == 0 ||
      raw_height < -kMaxPictureSide || raw_height > kMaxPictureSide) {
    return nullptr;
  }
  // A negative height marks rows stored top to bottom.
  const bool top_down = raw_height < 0;
  const int height = top_down ? -raw_height : raw_height;
  const int bytes_per_pixel = static_cast<int>(bits / 8);
  const size_t stride = RowStride(width, bytes_per_pixel);
  // The offset is compared first because the unsigned subtraction would otherwise wrap round to a
  // huge size.
  if (data_offset > bytes.size() || bytes.size() - data_offset < stride * height) return nullptr;

  auto picture = std::make_unique<TPicture>();
  picture->width = width;
  picture->height = height;
  picture->rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // TPicture keeps its top row first, so in a bottom-up file of height 35 row 0 comes from
    // stored row 34.
    const int stored_row = top_down ? y : height - 1 - y;
    const char* in = bytes.data() + data_offset + stride * stored_row;
    uint8_t* out = picture->rgb.data() + static_cast<size_t>(y) * width * 3;
    // `in` advances by 3 or 4 bytes, so the fourth byte of a 32-bit pixel is dropped.
    for (int x = 0; x < width; ++x, in += bytes_per_pixel, out += 3) {
      out[0] = static_cast<uint8_t>(in[2]);
      out[1] = static_cast<uint8_t>(in[1]);
      out[2] = static_cast<uint8_t>(in[0]);
    }
  }
  return picture;
}

}  // namespace

std::string TTool::BitmapToString(const TPicture& picture) {
  constexpr size_t kLineLength = 76;
  const std::string encoded = Base64EncodeBytes(EncodeBmp(picture));
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kLineLength * 2);
  for (size_t pos = 0; pos < encoded.size(); pos += kLineLength) {
    // The break goes in front of each line but the first, so the text never ends with one: 80
    // characters become 76, CR LF and 4.
    if (pos > 0) out += "\r\n";
    out.append(encoded, pos, kLineLength);
  }
  return out;
}

std::unique_ptr<TPicture> TTool::StringToBitmap(std::string_view text) {
  std::string bytes;
  if (!Base64DecodeBytes(text, bytes)) return nullptr;
  return DecodeBmp(bytes);
}

}  // namespace quorlin
