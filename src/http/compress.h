// Response-body compression: which coding a response gets, and zlib's gzip and
// deflate (zlib format) encoders. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

enum class TContentCoding { kIdentity, kGzip, kDeflate };

// The Compress setting switches compression on when it is "gzip" or "deflate"
// (letter case ignored); any other text, the empty text included, leaves it off.
bool CompressionEnabled(std::string_view compress_setting);

// gzip when Accept-Encoding names gzip, else deflate when it names deflate, for
// bodies of at least 512 bytes whose content type contains "text/",
// "application/json", "javascript" or "xml"; identity otherwise.
TContentCoding ChooseCoding(std::string_view accept_encoding, std::string_view content_type,
                            size_t body_size);

// The body in `coding`; requires coding != kIdentity. Throws std::runtime_error
// when zlib fails.
std::string CompressBody(std::string_view body, TContentCoding coding);

}  // namespace quorlin
