/*
 * Checks both stored forms of the settings text against the functions that write and read them.
 * SealConfigText makes the sealed form, while DesFile builds the older DES form with OpenSSL, so
 * the reader is tested against an independent writer. OpenConfigText takes either form, and
 * IsSealedConfigText tells them apart. The failure checks go through OpenError, which turns a
 * thrown runtime_error into its message and a success into a marker, so a test searches one string
 * for the expected reason.
 */
#include "config/config_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/crypto.h"
#include "common/text.h"

namespace quorlin {
namespace {

const std::string kSettings = R"({"AppTitle":"Sealed","Config":{"APP":"shop"}})";

// A config.json in the older form as earlier versions were given it: DES-ECB
// with PKCS#7 padding under the password's first 8 bytes (zero-padded), as
// upper-case hexadecimal text. Made with OpenSSL's DES, not ours.
std::string DesFile(const std::string& plain, const std::string& password) {
  // Single DES is in OpenSSL 3's legacy provider, and loading a provider by name turns off the
  // automatic loading of the default one, so both are asked for.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr || standard == nullptr) throw std::runtime_error("no legacy provider");
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Starting from zeros gives the padding: "key123" fills six bytes and leaves two zero, while a
  // longer password stops at the eighth byte.
  unsigned char key[8] = {};
  for (size_t i = 0; i < 8 && i < password.size(); ++i) key[i] = password[i];
  // PKCS#7 adds 1 to 8 bytes, so 8 spare bytes are enough for any length. The 45 bytes of
  // kSettings become 48.
  std::string cipher(plain.size() + 8, '\0');
  auto* out = reinterpret_cast<unsigned char*>(cipher.data());
  int length = 0;
  int final_length = 0;
  // The result is kept rather than thrown here, so that the context, the cipher and both providers
  // are released on failure too.
  const bool done =
      des != nullptr && EVP_EncryptInit_ex2(context, des, key, nullptr, nullptr) == 1 &&
      EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context, out + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(des);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(standard);
  if (!done) throw std::runtime_error("DES failed");
  // For kSettings the update writes five whole blocks (40 bytes) and the final call the padded
  // last one (8), which gives 48 bytes and 96 hexadecimal digits.
  cipher.resize(static_cast<size_t>(length + final_length));
  std::string hex = HexText(cipher);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// The marker returned on success holds none of the expected messages, so a text that opens by
// mistake fails the caller's search. Exceptions of other types pass through and fail the test.
std::string OpenError(const std::string& stored, const std::string& password) {
  try {
    OpenConfigText(stored, password);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "<opened>";
}

TEST(ConfigCipherTest, SealedTextOpensWithTheWholePasswordOnly) {
  const std::string password = "a long passphrase, not cut at 8 bytes";
  const std::string sealed = SealConfigText(kSettings, password);
  EXPECT_TRUE(sealed.starts_with("QUORLIN-SEALED-CONFIG-1$argon2id$m=65536,t=3,p=1$")) << sealed;
  EXPECT_TRUE(IsSealedConfigText(sealed));
  // "Sealed" is the title inside kSettings. The search minds case, so the upper-case SEALED of the
  // marker does not match.
  EXPECT_EQ(sealed.find("Sealed"), std::string::npos);
  EXPECT_EQ(OpenConfigText(sealed, password), kSettings);
  EXPECT_EQ(OpenConfigText("\n  " + sealed + "  \n", password), kSettings) << "blanks around";
  EXPECT_EQ(OpenConfigText(SealConfigText("", password), password), "");

  // A fresh salt and nonce each time: the same settings never seal alike.
  EXPECT_NE(SealConfigText(kSettings, password), sealed);

  for (const std::string& wrong : {std::string("a long passphrase"),  // same first 8 bytes
                                   password + "!", std::string()}) {
    EXPECT_NE(OpenError(sealed, wrong).find("wrong password"), std::string::npos) << wrong;
  }
}

// Any byte of a sealed file changed, or the file cut or lengthened, fails with
// a message; it never gives other settings.
TEST(ConfigCipherTest, AChangedFileDoesNotOpen) {
  const std::string password = "k3y-for-tamper";
  // Trimmed, so that the last character of the text belongs to the sealed data and positions can
  // be counted back from the end.
  const std::string sealed(TrimText(SealConfigText(kSettings, password)));
  const size_t cost = sealed.find("m=65536");
  // The fields are split by '$' in the order marker, key derivation, cost, salt, nonce, ciphertext
  // with tag. The positions below are found by walking these signs.
  const size_t last_dollar = sealed.rfind('$');
  const size_t salt = sealed.find('$', cost) + 1;
  const size_t nonce = sealed.find('$', salt) + 1;
  const size_t padding = sealed.find('=', last_dollar);
  // Any '=' padding carries no data, so the last character that does is the one before it, or the
  // end of the text without padding.
  const size_t tag_end = (padding == std::string::npos ? sealed.size() : padding) - 1;
  struct Case {
    const char* name;
    size_t position;
    char replacement;  // 0: 'A', or 'B' where the text has an 'A'
    const char* message;
  };
  // The cost case turns m=65536 into m=65537: still a readable number, but another key, hence
  // "wrong password" and not "damaged". For the tag's last character only the opening of the
  // message is compared, so either reason passes.
  const Case cases[] = {
      {"version marker", kSealedConfigMarker.size() - 1, '2', "version"},
      {"key derivation name", kSealedConfigMarker.size() + 3, 0, "damaged"},
      {"key cost", cost + 6, '7', "wrong password"},
      {"salt", salt + 2, 0, "wrong password"},
      {"nonce", nonce + 2, 0, "wrong password"},
      {"ciphertext", last_dollar + 1, 0, "wrong password"},
      {"last character of the tag", tag_end, 0, "config.json: the sealed file"},
  };
  for (const Case& c : cases) {
    std::string changed = sealed;
    char& target = changed[c.position];
    target = c.replacement != 0 ? c.replacement : (target == 'A' ? 'B' : 'A');
    // A replacement equal to the old character would leave the file intact and prove nothing.
    ASSERT_NE(changed, sealed) << c.name;
    const std::string error = OpenError(changed, password);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  for (const std::string& changed :
       {sealed.substr(0, sealed.size() - 4), sealed + "AAAA", sealed + "$x",
        sealed.substr(0, last_dollar), std::string(kSealedConfigMarker)}) {
    EXPECT_NE(OpenError(changed, password).find("config.json: the sealed file"), std::string::npos)
        << changed;
  }
}

TEST(ConfigCipherTest, TheOlderDesFormIsStillRead) {
  const std::string stored = DesFile(kSettings, "key123");
  EXPECT_FALSE(IsSealedConfigText(stored));
  EXPECT_EQ(OpenConfigText(stored + "\n", "key123"), kSettings);
  // DES keys are the password's first 8 bytes, as they always were.
  EXPECT_EQ(OpenConfigText(DesFile(kSettings, "longer password"), "longer p"), kSettings);
  // The older form has no check of the key: a wrong password gives other text instead of an
  // exception, so only the text can be compared.
  EXPECT_NE(OpenConfigText(stored, "wrong"), kSettings);
  EXPECT_NE(OpenError("zz33", "key123").find("not a Hex String"), std::string::npos);
}

}  // namespace
}  // namespace quorlin
