/*
 * Converts text between plain, URL-escaped, backslash-escaped and Base64 forms, reads and writes
 * BMP pictures, and draws verification codes. The decoders collect code points or bytes and pass
 * them through the shared UTF-8 helpers. A verification code runs through the whole picture path:
 * getVCode picks the characters, NumToImage draws them with the calling thread's font, and
 * BitmapToString turns the pixels into a BMP and then into Base64 lines. Threads share only the
 * random engine, which a mutex guards; each has its own font.
 */
#include "common/tools.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/text.h"

namespace quorlin {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// ---------------------------------------------------------------------------
// Text helpers

// Replaces every `from` by `to`, left to right in one pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    // `from` must not be empty, since find would then match at `pos` for ever. Inserted text is
    // not searched again, so replacing "//" by "/" turns "///" into "//".
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits at text[pos], or -1 when they are not all there.
long HexNumber(std::string_view text, size_t pos, size_t digits) {
  // A sequence cut short by the end of the text counts as absent, so callers need not check the
  // length first.
  if (pos + digits > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool IsHighSurrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

char32_t CombineSurrogates(long high, long low) {
  // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// Appends `cp` as valid UTF-8: a lone surrogate has no such form and becomes U+FFFD.
void AppendUtf8Scalar(std::string& out, char32_t cp) {
  AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? kReplacementCharacter : cp);
}

// Bytes that are not valid UTF-8 become U+FFFD.
std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  // Only a first estimate, as one invalid byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) AppendUtf8Scalar(out, NextCodePoint(bytes, pos));
  return out;
}

// Appends "\u" and the four hex digits of each UTF-16 code unit of `cp`.
void AppendUnitEscapes(std::string& out, char32_t cp, const char* hex) {
  auto unit = [&](uint32_t u) {
    const char text[6] = {
        '\\', 'u', hex[u >> 12 & 0xF], hex[u >> 8 & 0xF], hex[u >> 4 & 0xF], hex[u & 0xF]};
    out.append(text, sizeof text);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    // For U+1F600 the offset is 0xF600: its upper bits give 0xD83D and its low ten bits 0xDE00.
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

// The result of StringFormat's ten replacements for one ASCII character, or null
// when the character stays. Steps 1 to 5 run before the backslash is doubled, so
// their backslash ends up doubled as well.
const char* StringFormatReplacement(unsigned char c) {
  // The literals are themselves escaped: a tab comes out as three characters, two backslashes and
  // a t, but a double quote as two, one backslash and the quote.
  switch (c) {
    case 0x07:
      return "\\\\a";
    case 0x08:
      return "\\\\b";
    case 0x0C:
      return "\\\\f";
    case 0x09:
      return "\\\\t";
    case 0x0B:
      return "\\\\v";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '?':
      return "\\?";
    case 0x0D:
      return "\\\\r";
    case 0x0A:
      return "\\\\n";
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// URL escaping

bool NeedsUrlEscape(unsigned char c, bool path_part) {
  if (c <= 0x20 || c >= 0x80) return true;
  // A plus is escaped before the question mark and stays as it is in the query. Separators such as
  // "/", "&" and "=" are not in the list below, so the URL keeps its structure.
  if (c == '+') return path_part;
  return std::strchr("*<>#%\"{}|\\^[]`", c) != nullptr;
}

void AppendUrlEncoded(std::string& out, std::string_view part, bool path_part) {
  for (size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    // An escape that is already complete is copied whole, so encoding a second time changes
    // nothing: "%20" stays, while "%zz" becomes "%25zz".
    if (c == '%' && HexNumber(part, i + 1, 2) >= 0) {
      out.append(part.substr(i, 3));
      i += 2;
    } else if (NeedsUrlEscape(c, path_part)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// ---------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet. "=" gives -1 too, so the decoder has to deal with padding before
// it calls this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Bytes read as ASCII: each byte from 0x80 up becomes "?".
std::string BytesAsAscii(std::string bytes) {
  for (char& c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return bytes;
}

// Text converted to ASCII bytes: each character outside ASCII becomes "?".
std::string TextToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = NextCodePoint(text, pos);
    out += cp < 0x80 ? static_cast<char>(cp) : '?';
  }
  return out;
}

// ---------------------------------------------------------------------------
// BMP files (24-bit, uncompressed, rows bottom to top, each padded to 4 bytes)

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Keeps the pixel data of a decoded picture to at most 16384 * 4 * 16384 = 2^30 bytes, so the size
// arithmetic cannot overflow.
constexpr int kMaxPictureSide = 16384;

// Lowest byte first, as BMP headers require: 54 in four bytes is written as 36 00 00 00 in hex.
void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Does no range check; DecodeBmp makes sure that both headers are present before it reads any
// field.
uint32_t GetLE(std::string_view in, size_t pos, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(in[pos + static_cast<size_t>(i)]);
  }
  return value;
}

// Rounds the row up to a multiple of four bytes: 90 pixels of 3 bytes are 270 bytes, and (270 + 3)
// / 4 * 4 gives 272.
size_t RowStride(int width, int bytes_per_pixel) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel) + 3) / 4 * 4;
}

// Requires `rgb` to hold width * height * 3 bytes, red first and top row first. The sizes in the
// header are computed before any pixel is written, so they must agree with the padded rows
// appended below.
std::string EncodeBmp(const TPicture& picture) {
  const size_t stride = RowStride(picture.width, 3);
  const size_t pixel_bytes = stride * static_cast<size_t>(picture.height);
  std::string out;
  out.reserve(kFileHeaderSize + kInfoHeaderSize + pixel_bytes);
  out += "BM";
  PutLE(out, static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + pixel_bytes), 4);
  PutLE(out, 0, 4);  // reserved
  // The pixels start at byte 54, directly after the two headers.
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
  // A positive height in the header means that the bottom row is stored first.
  for (int y = picture.height - 1; y >= 0; --y) {
    const size_t row_start = out.size();
    const uint8_t* row = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
    for (const uint8_t* pixel = row; pixel != row + static_cast<size_t>(picture.width) * 3;
         pixel += 3) {
      out += static_cast<char>(pixel[2]);  // blue, green, red
      out += static_cast<char>(pixel[1]);
      out += static_cast<char>(pixel[0]);
    }
    // Fills the row with zero bytes up to the stride, two of them for a picture 90 pixels wide.
    out.resize(row_start + stride, '\0');
  }
  return out;
}

// Reads an uncompressed 24- or 32-bit BMP; nullptr for anything else.
std::unique_ptr<TPicture> DecodeBmp(std::string_view bytes) {
  // This length check comes first because the fixed offsets read below all lie within these 54
  // bytes.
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
  // A longer info header is accepted, because the pixels are located through data_offset and not
  // by the header's length.
  if (info_size < kInfoHeaderSize || planes != 1 || (bits != 24 && bits != 32) ||
      compression != 0 || width <= 0 || width > kMaxPictureSide || raw_height == 0 ||
      raw_height < -kMaxPictureSide || raw_height > kMaxPictureSide) {
    return nullptr;
  }
  // A negative height marks rows stored top to bottom. The range check above has already excluded
  // values whose negation would overflow.
  const bool top_down = raw_height < 0;
  const int height = top_down ? -raw_height : raw_height;
  const int bytes_per_pixel = static_cast<int>(bits / 8);
  const size_t stride = RowStride(width, bytes_per_pixel);
  // The first test keeps the unsigned subtraction from wrapping; the second guarantees that every
  // row read below lies inside `bytes`.
  if (data_offset > bytes.size() || bytes.size() - data_offset < stride * height) return nullptr;

  auto picture = std::make_unique<TPicture>();
  picture->width = width;
  picture->height = height;
  picture->rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // In a bottom-up file of height 3, picture row 0 comes from stored row 2.
    const int stored_row = top_down ? y : height - 1 - y;
    const char* in = bytes.data() + data_offset + stride * stored_row;
    uint8_t* out = picture->rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x, in += bytes_per_pixel, out += 3) {
      // The file stores blue, green, red. In a 32-bit file the fourth byte is ignored, since `in`
      // advances by bytes_per_pixel.
      out[0] = static_cast<uint8_t>(in[2]);
      out[1] = static_cast<uint8_t>(in[1]);
      out[2] = static_cast<uint8_t>(in[0]);
    }
  }
  return picture;
}

// ---------------------------------------------------------------------------
// The verification-code picture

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

// Unlike BlendPixel this does not clip, so the caller must pass a position inside the picture.
void SetPixel(TPicture& picture, int x, int y, Rgb colour) {
  uint8_t* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
}

// Lays `colour` over the pixel with the given coverage (0 to 255).
void BlendPixel(TPicture& picture, int x, int y, Rgb colour, unsigned coverage) {
  // Clips here, so a glyph may hang over an edge and only its visible part is drawn.
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height || coverage == 0) return;
  uint8_t* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  const uint8_t source[3] = {colour.red, colour.green, colour.blue};
  for (int i = 0; i < 3; ++i) {
    // Adding 127 rounds the division to nearest. Coverage 255 gives the source exactly; black over
    // white at coverage 128 gives (255 * 127 + 127) / 255 = 127.
    pixel[i] =
        static_cast<uint8_t>((source[i] * coverage + pixel[i] * (255 - coverage) + 127) / 255);
  }
}

// A white picture with a black border one pixel wide.
void DrawFrame(TPicture& picture) {
  // Overwrites every pixel, so it has to run before any character is drawn.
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
      // The destructor does not run when a constructor throws, so the library must be released by
      // hand.
      FT_Done_FreeType(library_);
      throw std::runtime_error(std::string("cannot load the verification-code font ") +
                               kCodeFontPath);
    }
  }
  ~CodeFont() {
    // The face belongs to the library and must go first; after FT_Done_FreeType its handle would
    // be dead.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // A copy would release the same FreeType handles twice.
  CodeFont(const CodeFont&) = delete;
  CodeFont& operator=(const CodeFont&) = delete;

  // Draws `cp` with its character cell `cell_height` pixels high and its top-left
  // corner at (left, top), leaving the background around the strokes as it is.
  void Draw(TPicture& picture, char32_t cp, int cell_height, int left, int top, Rgb colour) {
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    // FreeType takes sizes in 1/64 pixel, so a cell of 24 pixels is requested as 1536. The width
    // stays zero and follows the scale of the height.
    request.height = static_cast<FT_Long>(cell_height) * 64;
    // A size or character that FreeType refuses is left out of the picture without an error.
    if (FT_Request_Size(face_, &request) != 0) return;
    if (FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0) return;
    const FT_GlyphSlot glyph = face_->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    // The loop below reads one coverage byte per pixel, which holds only for this pixel mode.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    // The ascender is in 1/64 pixel too; adding 32 before the shift rounds it, so 1450 becomes 23.
    const int baseline = top + static_cast<int>((face_->size->metrics.ascender + 32) >> 6);
    const int x0 = left + glyph->bitmap_left;
    // bitmap_top counts upwards from the baseline while picture rows count downwards, hence the
    // subtraction.
    const int y0 = baseline - glyph->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      // Rows are `pitch` bytes apart, which can differ from the bitmap's width.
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
  // Built on the thread's first call and released when the thread ends. If the constructor throws,
  // the exception reaches the caller and the next call tries again.
  thread_local CodeFont font;
  return font;
}

}  // namespace

// Collects raw bytes first and checks them as UTF-8 only at the end, because one character may be
// spread over several escapes: "%C3%A9" is a single letter. A "+" is not turned into a space.
std::string TTool::URLDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      bytes += text[i++];
      continue;
    }
    const long unit = i + 1 < text.size() && text[i + 1] == 'u' ? HexNumber(text, i + 2, 4) : -1;
    if (unit >= 0) {
      // HexNumber found all six characters, so `i` is at most text.size() and the substr below
      // cannot throw.
      i += 6;
      // A high and a low surrogate in a row stand for one character.
      const long low = text.substr(i, 2) == "%u" ? HexNumber(text, i + 2, 4) : -1;
      if (IsHighSurrogate(unit) && IsLowSurrogate(low)) {
        AppendUtf8Scalar(bytes, CombineSurrogates(unit, low));
        i += 6;
      } else {
        // The second escape is not consumed here, so the next round decodes it by itself. A lone
        // surrogate becomes U+FFFD.
        AppendUtf8Scalar(bytes, static_cast<char32_t>(unit));
      }
      continue;
    }
    const long byte = HexNumber(text, i + 1, 2);
    if (byte >= 0) bytes += static_cast<char>(byte);
    i += 3;  // a "%" without two hex digits is dropped with the two characters after it
  }
  return ValidUtf8(bytes);
}

std::string TTool::URLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  const size_t question = text.find('?');
  // Without a question mark `question` is npos, and substr then takes the whole text as the path.
  AppendUrlEncoded(out, text.substr(0, question), true);
  if (question != std::string_view::npos) {
    out += '?';
    AppendUrlEncoded(out, text.substr(question + 1), false);
  }
  return out;
}

std::string TTool::UnicodeDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Only a backslash, "u" and four hex digits form an escape; anything else is copied byte by
    // byte and not checked as UTF-8.
    const long unit = text.substr(i, 2) == "\\u" ? HexNumber(text, i + 2, 4) : -1;
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 6;
    const long low = text.substr(i, 2) == "\\u" ? HexNumber(text, i + 2, 4) : -1;
    if (IsHighSurrogate(unit) && IsLowSurrogate(low)) {
      AppendUtf8Scalar(out, CombineSurrogates(unit, low));
      i += 6;
    } else {
      AppendUtf8Scalar(out, static_cast<char32_t>(unit));
    }
  }
  return out;
}

std::string TTool::UnicodeEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* replacement = StringFormatReplacement(c);
      if (replacement != nullptr) {
        out += replacement;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t next = i;
    const char32_t cp = NextCodePoint(text, next);
    // This range of Chinese characters lies below 0x10000, so each one gives exactly one escape.
    if (cp >= 0x4E00 && cp <= 0x9FA5) {
      AppendUnitEscapes(out, cp, kUpperHex);
    } else {
      // Copies the source bytes instead of encoding `cp`, so a malformed byte stays as it was and
      // does not become U+FFFD.
      out.append(text.substr(i, next - i));
    }
    i = next;
  }
  return out;
}

std::string TTool::Base64Decode(std::string_view text) {
  std::string bytes;
  // Malformed input and an empty text both give an empty result; Base64DecodeBytes tells them
  // apart.
  if (!Base64DecodeBytes(text, bytes)) return {};
  return BytesAsAscii(std::move(bytes));
}

std::string TTool::Base64Encode(std::string_view text) {
  // Characters outside ASCII are lost as "?"; Base64EncodeBytes keeps every byte.
  return Base64EncodeBytes(TextToAscii(text));
}

std::string TTool::Base64EncodeBytes(std::string_view bytes) {
  std::string out;
  // The exact length, four characters for each started group of three bytes: 5 bytes give (5 + 2)
  // / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours. "Man" forms 0x4D616E and comes out as "TWFu".
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += kBase64Alphabet[group >> 6 & 0x3F];
    out += kBase64Alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits and "=" fills the group: "M" alone gives "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Gathers six bits per character and writes three bytes for every four characters. On false,
// `bytes` may already hold the groups decoded before the error, so callers must discard it.
bool TTool::Base64DecodeBytes(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int filled = 0;   // characters in `group`
  int padding = 0;  // "=" seen; only white space may follow the padding
  for (const char c : text) {
    // White space may stand anywhere, so the line breaks BitmapToString inserts are accepted.
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padding > 0) return false;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++filled == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8 & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // The final group: 2 or 3 characters (padding optional, but never too much of it).
  if (filled == 1 || (padding > 0 && filled + padding != 4)) return false;
  if (filled == 2) {
    // Twelve bits hold one byte and four spare bits: "TQ" is 19 * 64 + 16 = 1232, and 1232 >> 4 is
    // 77, "M".
    bytes += static_cast<char>(group >> 4);
  } else if (filled == 3) {
    // Eighteen bits hold two bytes; the lowest two bits are dropped.
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2 & 0xFF);
  }
  return true;
}

std::string TTool::BitmapToString(const TPicture& picture) {
  constexpr size_t kLineLength = 76;
  const std::string encoded = Base64EncodeBytes(EncodeBmp(picture));
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kLineLength * 2);
  for (size_t pos = 0; pos < encoded.size(); pos += kLineLength) {
    // The break goes before each line except the first, so the text does not end with one.
    if (pos > 0) out += "\r\n";
    out.append(encoded, pos, kLineLength);
  }
  return out;
}

// nullptr stands both for malformed Base64 and for a picture DecodeBmp does not accept.
std::unique_ptr<TPicture> TTool::StringToBitmap(std::string_view text) {
  std::string bytes;
  if (!Base64DecodeBytes(text, bytes)) return nullptr;
  return DecodeBmp(bytes);
}

std::string TTool::StringFormat(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is correct for UTF-8, as the bytes of longer characters are all 0x80 or
  // above and are never replaced.
  for (const char c : text) {
    const char* replacement = StringFormatReplacement(static_cast<unsigned char>(c));
    if (replacement != nullptr) {
      out += replacement;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TTool::Unicode(std::string_view text) {
  std::string out;
  // Six per input byte is always enough: an ASCII byte needs six characters, and a four-byte
  // character twelve.
  out.reserve(text.size() * 6);
  size_t pos = 0;
  while (pos < text.size()) AppendUnitEscapes(out, NextCodePoint(text, pos), kLowerHex);
  return out;
}

std::string TTool::StringFormatF(std::string_view text) {
  return ReplaceAll(text, "\\", "\\\\");
}

std::string TTool::PathFmt(std::string_view path) {
  // Pairs go first so that a doubled backslash becomes one slash; replacing single backslashes
  // first would give two. Each step is a single pass, so three slashes in a row leave two.
  std::string s = ReplaceAll(path, "\\\\", "/");
  s = ReplaceAll(s, "//", "/");
  return ReplaceAll(s, "\\", "/");
}

std::string TTool::UrlFmt(std::string_view url) {
  std::string s = ReplaceAll(url, "\\\\", "/");
  s = ReplaceAll(s, "//", "/");
  return ReplaceAll(s, "\\", "/");
}

std::string TTool::GetGUID() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; otherwise RandomBelow supplies all sixteen bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(RandomBelow(256));
  }
  // These two lines set the version and variant bits of a random UUID: the 13th digit is 4 and the
  // 17th is 8, 9, A or B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(32);
  for (unsigned char b : bytes) {
    text += kUpperHex[b >> 4];
    text += kUpperHex[b & 0x0F];
  }
  return text;
}

std::string TTool::NumToImage(std::string_view code) {
  TPicture picture;
  picture.width = kCodeWidth;
  picture.height = kCodeHeight;
  // Starts all white, which is also the complete picture for an empty code, as the frame comes
  // with the first character.
  picture.rgb.assign(static_cast<size_t>(kCodeWidth) * kCodeHeight * 3, 0xFF);
  size_t pos = 0;
  for (int position = 1; pos < code.size(); ++position) {
    const char32_t cp = NextCodePoint(code, pos);
    // The frame is drawn with the first character; the later rectangles draw nothing.
    if (position == 1) DrawFrame(picture);
    // The mask leaves 0, 64, 128 or 192 for red, so the strokes range from black to dark red.
    const Rgb colour{static_cast<uint8_t>(RandomBelow(256) & 0xC0), 0, 0};
    const int cell_height = 24 + static_cast<int>(RandomBelow(5));
    // Characters start 15 pixels apart, the fourth at 60 of the 90 columns; whatever a longer code
    // puts beyond the right edge is clipped.
    ThreadCodeFont().Draw(picture, cp, cell_height, 15 * position, 5, colour);
  }
  return BitmapToString(picture);
}

// Returns the picture and leaves its text in `code`, whose earlier content is discarded.
std::string TTool::getVCode(std::string& code) {
  code.clear();
  for (int i = 0; i < kCodeLength; ++i) code += kCodeAlphabet[RandomBelow(kCodeAlphabet.size())];
  return NumToImage(code);
}

std::string AppPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the path is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  // Keeps the slash: "/opt/app/server" becomes "/opt/app/".
  path.erase(path.find_last_of('/') + 1);
  return path;
}

std::string DecodeLineBreakEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character, or at the very end, is copied. Two backslashes and
    // an n give one backslash and LF, since only the second forms a pair with the n.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// `bound` must be at least 1, because bound - 1 would wrap around for zero.
uint32_t RandomBelow(uint32_t bound) {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  // Every draw changes the engine's state, so calls from different threads must take turns.
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace quorlin
