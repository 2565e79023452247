/*
 * Checks when a response body is compressed and that the result can be read back. The setting and
 * the choice of coding are tested with tables; the bodies themselves make a round trip, compressed
 * by the code under test and inflated by zlib directly.
 */
#include "http/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quorlin {
namespace {

TEST(Compression, SettingSwitchesItOn) {
  const std::pair<const char*, bool> cases[] = {
      {"gzip", true}, {"GZIP", true}, {"Deflate", true}, {"br", false}, {"", false}};
  // Letter case does not matter, and a coding that is not offered counts as off, the same as an
  // empty setting.
  for (const auto& [setting, on] : cases) EXPECT_EQ(CompressionEnabled(setting), on) << setting;
}

TEST(Compression, ChoosesByTypeSizeAndAcceptEncoding) {
  struct Case {
    const char* accept;
    const char* type;
    size_t size;
    TContentCoding coding;
  };
  // The size limit lies between 511 and 512 bytes: 512 is compressed, 511 is not. Gzip wins over
  // deflate wherever it stands in the header, and parameters after the type, such as a charset, do
  // not hinder the match.
  const Case cases[] = {
      {"gzip, deflate", "text/html; charset=utf-8", 512, TContentCoding::kGzip},
      {"deflate", "application/json", 4096, TContentCoding::kDeflate},
      {"br, deflate, gzip", "application/x-javascript", 600, TContentCoding::kGzip},
      {"gzip", "application/xml", 600, TContentCoding::kGzip},
      {"gzip", "text/css", 511, TContentCoding::kIdentity},
      {"gzip", "image/png", 9000, TContentCoding::kIdentity},
      {"br", "text/plain", 9000, TContentCoding::kIdentity},
      {"", "text/plain", 9000, TContentCoding::kIdentity},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCoding(c.accept, c.type, c.size), c.coding) << c.accept << " " << c.type;
  }
}

// Inflates with zlib's automatic gzip/zlib header detection.
std::string Inflate(const std::string& data) {
  // The zeroed struct matters: zlib reads the allocator fields on init and uses its own allocator
  // when they are null.
  z_stream stream{};
  inflateInit2(&stream, 15 + 32);
  // One inflate call has to produce everything, so the buffer must hold the whole body. The test's
  // body is 18890 bytes, well below this 1 MiB.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  // A damaged or incomplete stream gives "", which cannot equal the test's body.
  out.resize(result == Z_STREAM_END ? stream.total_out : 0);
  inflateEnd(&stream);
  return out;
}

TEST(Compression, BodiesInflateBackWithTheirHeaders) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + "\n";
  const std::string gzip = CompressBody(body, TContentCoding::kGzip);
  const std::string deflate = CompressBody(body, TContentCoding::kDeflate);
  EXPECT_EQ(gzip.substr(0, 2), "\x1F\x8B");
  EXPECT_EQ(deflate[0], '\x78');  // the zlib format, as HTTP's "deflate" means
  EXPECT_LT(gzip.size(), body.size() / 3);
  EXPECT_EQ(Inflate(gzip), body);
  EXPECT_EQ(Inflate(deflate), body);
}

}  // namespace
}  // namespace quorlin
