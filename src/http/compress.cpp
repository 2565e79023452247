/*
 * Decides whether a body is worth compressing and in which coding, then compresses it in a single
 * zlib call. ChooseCoding looks at size, type and the client's header, cheapest test first;
 * CompressBody makes a fresh deflater for each body, so nothing is shared between calls.
 */
#include "http/compress.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

#include "common/text.h"

namespace quorlin {

namespace {

constexpr size_t kMinimumCompressedSize = 512;

// zlib's stream, released on every path.
class TDeflater {
 public:
  explicit TDeflater(int window_bits) {
    // If this throws, the destructor doesn't run, as the object was never complete.
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib: deflateInit2 failed");
    }
  }
  ~TDeflater() { deflateEnd(&stream_); }
  // zlib's internal state points back to its stream, so the stream must not be copied.
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  std::string Run(std::string_view input) {
    std::string out;
    // The bound is the worst case for this input, which lets one call with Z_FINISH complete.
    out.resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
      throw std::runtime_error("zlib: deflate did not finish");
    }
    // Cuts the buffer from the bound to the bytes written.
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
};

}  // namespace

// Either name only switches compression on; the request decides which coding is used.
bool CompressionEnabled(std::string_view compress_setting) {
  return SameText(compress_setting, "gzip") || SameText(compress_setting, "deflate");
}

TContentCoding ChooseCoding(std::string_view accept_encoding, std::string_view content_type,
                            size_t body_size) {
  if (body_size < kMinimumCompressedSize) return TContentCoding::kIdentity;
  static constexpr std::array<std::string_view, 4> kCompressible = {"text/", "application/json",
                                                                    "javascript", "xml"};
  bool compressible = false;
  for (const std::string_view fragment : kCompressible) {
    // A fragment may stand anywhere, so "image/svg+xml" matches through "xml".
    compressible = compressible || ContainsNoCase(content_type, fragment);
  }
  if (!compressible) return TContentCoding::kIdentity;
  if (ContainsNoCase(accept_encoding, "gzip")) return TContentCoding::kGzip;
  if (ContainsNoCase(accept_encoding, "deflate")) return TContentCoding::kDeflate;
  return TContentCoding::kIdentity;
}

std::string CompressBody(std::string_view body, TContentCoding coding) {
  // 15 window bits give the zlib format; 16 more ask for the gzip wrapper.
  TDeflater deflater(coding == TContentCoding::kGzip ? 15 + 16 : 15);
  return deflater.Run(body);
}

}  // namespace quorlin
