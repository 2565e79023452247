#include "config/des.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorlin {
namespace {

// Ciphertexts below were produced with DES-ECB by an independent tool.
struct Case {
  const char* name;
  std::string hex;
  std::string key;
  std::string plain;
};

TEST(Des, DeciphersKnownTexts) {
  const Case cases[] = {
      // The classic worked example of the standard: key 133457799BBCDFF1.
      {"known answer", "85E813540F0AB405", "\x13\x34\x57\x79\x9B\xBC\xDF\xF1",
       "\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
      {"lower-case digits", "85e813540f0ab405", "\x13\x34\x57\x79\x9B\xBC\xDF\xF1",
       "\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
      // One padding byte 0x01 removed; the tabs (value 9) before it stay.
      {"padding after tabs", "427d52a1a4dee73db36ec585168b7f9e", "key123", "{\"Port\":8001}\t\t"},
      // A whole block of padding (eight bytes of value 8).
      {"full padding block", "9687d0e279127364ec06e7ce19d6e0f4", "k", "abcdefgh"},
      // Trailing bytes of value 0 to 8 go, whatever put them there.
      {"zero and small bytes", "c9f38228927c9485", "k", "abc"},
      {"empty text", "", "k", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecipherHexText(c.hex, c.key), c.plain) << c.name;
  }
}

TEST(Des, KeyIsZeroPaddedOrCutToEightBytes) {
  const std::string hex = "427d52a1a4dee73db36ec585168b7f9e";
  EXPECT_EQ(DecipherHexText(hex, std::string("key123\0\0", 8)), DecipherHexText(hex, "key123"));
  EXPECT_EQ(DecipherHexText("85E813540F0AB405", "\x13\x34\x57\x79\x9B\xBC\xDF\xF1xyzw"),
            "\x01\x23\x45\x67\x89\xAB\xCD\xEF");
  // The parity bit (lowest bit of each key byte) plays no part.
  EXPECT_EQ(DecipherHexText("85E813540F0AB405", "\x12\x35\x56\x78\x9A\xBD\xDE\xF0"),
            "\x01\x23\x45\x67\x89\xAB\xCD\xEF");
}

TEST(Des, PartialInputIsIgnored) {
  const std::string one_block = "85E813540F0AB405";
  const std::string key = "\x13\x34\x57\x79\x9B\xBC\xDF\xF1";
  const std::string plain = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
  EXPECT_EQ(DecipherHexText(one_block + "A", key), plain);     // 17 digits: the last is ignored
  EXPECT_EQ(DecipherHexText(one_block + "ABCD", key), plain);  // 10 bytes: a partial block
  EXPECT_EQ(DecipherBytes(std::string("\x85\xE8\x13\x54\x0F\x0A\xB4\x05\xFF", 9), key), plain);
}

TEST(Des, RejectsTextThatIsNotHex) {
  for (const char* hex : {"85E81354\n0F0AB405", "85E813540F0AB4G5", "0x85E813540F0AB405", "  "}) {
    try {
      DecipherHexText(hex, "k");
      ADD_FAILURE() << hex;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Error: not a Hex String") << hex;
    }
  }
}

}  // namespace
}  // namespace quorlin
