// Base64 (RFC 4648 alphabet, "=" padding): of raw bytes, and of text read as
// ASCII for peers that expect that older form.
//
// Stateless; every function may be called from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace quorlin::TTool {

// Text as ASCII (each other character becomes "?") in padded Base64, no line
// breaks; Decode reads the bytes back as ASCII and gives "" for text that is not Base64.
std::string Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view text);
// Raw-byte Base64 (RFC 4648, "=" padding, no line breaks). Decode skips line breaks
// and blanks, accepts missing padding and returns false on any other bad text.
std::string Base64EncodeBytes(std::string_view bytes);
bool Base64DecodeBytes(std::string_view text, std::string& bytes);
}  // namespace quorlin::TTool
