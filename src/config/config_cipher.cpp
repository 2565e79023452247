/*
 * Turns the settings text into one sealed line and back. OpenConfigText trims the stored text and
 * picks the reader by its first word; text outside the sealed family goes to DecipherHexText.
 * Sealing and opening mirror each other: both derive a TKey from the password, salt and cost, then
 * feed the header to AES-256-GCM as authenticated data before the text itself. The header carries
 * the cost, salt and nonce, so opening needs nothing but the file and the password. Failures here
 * are thrown as std::runtime_error, and nothing is kept between calls.
 */
#include "config/config_cipher.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "config/des.h"

namespace quorlin {
namespace {

// The marker without its version number.
constexpr std::string_view kSealedFamily = "QUORLIN-SEALED-CONFIG-";
constexpr std::string_view kKdfName = "argon2id";
// New files: the second recommendation of RFC 9106 (64 MiB, 3 passes) with
// one lane. Files keep the parameters they were made with.
constexpr uint32_t kTimeCost = 3;
constexpr uint32_t kMemoryKiB = 64 * 1024;
constexpr uint32_t kLanes = 1;
// What a file may ask for, so that a damaged one cannot make loading take
// minutes or gigabytes.
constexpr uint32_t kMaxTimeCost = 64;
// Counted in KiB, so this is 1 GiB; new files use 65536 KiB, which is 64 MiB.
constexpr uint32_t kMaxMemoryKiB = 1024 * 1024;
constexpr uint32_t kMaxLanes = 16;

constexpr size_t kSaltBytes = 16;
// AES-256 reads exactly 32 bytes from TKey::data(), which passes no length, so this size and the
// cipher must change together.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

const char kDamaged[] = "config.json: the sealed file is damaged: ";

// The cost travels in the file: CostText writes it when sealing and ParseCost restores it, since
// another cost would derive another key from the same password.
struct TKdfCost {
  uint32_t time = 0;
  uint32_t memory_kib = 0;
  uint32_t lanes = 0;
};

// A derived key, wiped when it goes.
class TKey {
 public:
  TKey(std::string_view password, std::string_view salt, const TKdfCost& cost) {
    const int rc =
        argon2id_hash_raw(cost.time, cost.memory_kib, cost.lanes, password.data(), password.size(),
                          salt.data(), salt.size(), bytes_.data(), bytes_.size());
    if (rc != ARGON2_OK) {
      throw std::runtime_error(std::string("config.json: no key from the password: ") +
                               argon2_error_message(rc));
    }
  }
  // A plain memset of memory about to die may be optimised away; OPENSSL_cleanse is not.
  ~TKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Without copies the key bytes exist in one object, whose destructor wipes them.
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeyBytes> bytes_{};
};

struct TCipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TCipherDeleter>;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // Any result but 1 means the buffer was not filled with random bytes, so it must not serve as a
  // salt or nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("config.json: the random source failed");
  }
  return bytes;
}

// The parts of `text` between `separator`s (views into it).
std::vector<std::string_view> Parts(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    // For the last part end is npos, and substr clamps the huge count to the rest of the text.
    // Empty parts are kept: "a,,b" gives three parts, and empty text gives one empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The order must stay the one ParseCost expects; the defaults give "m=65536,t=3,p=1".
std::string CostText(const TKdfCost& cost) {
  return "m=" + std::to_string(cost.memory_kib) + ",t=" + std::to_string(cost.time) +
         ",p=" + std::to_string(cost.lanes);
}

uint32_t CostNumber(std::string_view text, std::string_view name, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters such as "3x"; from_chars
  // itself reports empty text, a sign and a number too large for 32 bits.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::runtime_error(kDamaged + std::string("bad key cost ") + std::string(name));
  }
  return value;
}

// "m=...,t=...,p=..." in that order.
TKdfCost ParseCost(std::string_view text) {
  const std::vector<std::string_view> parts = Parts(text, ',');
  if (parts.size() != 3 || !parts[0].starts_with("m=") || !parts[1].starts_with("t=") ||
      !parts[2].starts_with("p=")) {
    throw std::runtime_error(kDamaged + std::string("bad key cost"));
  }
  TKdfCost cost;
  cost.memory_kib = CostNumber(parts[0].substr(2), "m", ARGON2_MIN_MEMORY, kMaxMemoryKiB);
  cost.time = CostNumber(parts[1].substr(2), "t", 1, kMaxTimeCost);
  cost.lanes = CostNumber(parts[2].substr(2), "p", 1, kMaxLanes);
  // Argon2 needs at least 8 KiB for each lane, so 16 lanes need m=128 or more. The lane limit
  // checked above keeps the product from overflowing.
  if (cost.memory_kib < 8 * cost.lanes) {
    throw std::runtime_error(kDamaged + std::string("bad key cost m"));
  }
  return cost;
}

std::string DecodedField(std::string_view text, std::string_view name) {
  std::string bytes;
  // Only the one text that encodes the bytes: a changed character never goes unnoticed.
  if (text.empty() || !TTool::Base64DecodeBytes(text, bytes) ||
      TTool::Base64EncodeBytes(bytes) != text) {
    throw std::runtime_error(kDamaged + std::string(name) + " is not Base64");
  }
  return bytes;
}

std::string OpenSealed(std::string_view stored, std::string_view password) {
  // marker $ kdf $ cost $ salt $ nonce $ sealed
  const std::vector<std::string_view> fields = Parts(stored, '$');
  // Neither Base64 nor the cost text contains "$", so a well-formed file splits into exactly six
  // fields.
  if (fields.size() != 6) {
    throw std::runtime_error(kDamaged + std::string("wrong number of fields"));
  }
  if (fields[1] != kKdfName) {
    throw std::runtime_error(kDamaged + std::string("unknown key derivation ") +
                             std::string(fields[1].substr(0, 16)));
  }
  const TKdfCost cost = ParseCost(fields[2]);
  const std::string salt = DecodedField(fields[3], "salt");
  const std::string nonce = DecodedField(fields[4], "nonce");
  const std::string sealed = DecodedField(fields[5], "ciphertext");
  if (salt.size() < 8 || salt.size() > 64) {
    throw std::runtime_error(kDamaged + std::string("bad salt"));
  }
  if (nonce.size() != kNonceBytes) throw std::runtime_error(kDamaged + std::string("bad nonce"));
  // Keeps the subtractions below from wrapping around; exactly 16 bytes is a tag alone, the sealed
  // form of an empty text.
  if (sealed.size() < kTagBytes) throw std::runtime_error(kDamaged + std::string("too short"));
  // Everything up to and including the fifth "$", byte for byte what SealConfigText authenticated.
  // A changed cost, salt or nonce therefore fails the tag check too.
  const std::string_view header = stored.substr(0, stored.size() - fields[5].size());
  const std::string_view ciphertext = std::string_view(sealed).substr(0, sealed.size() - kTagBytes);
  std::string tag = sealed.substr(sealed.size() - kTagBytes);

  // Derived only after the cheap checks have passed, because this step costs the time and memory
  // the file asks for.
  const TKey key(password, salt, cost);
  const TCipherContext context(EVP_CIPHER_CTX_new());
  std::string plain(ciphertext.size(), '\0');
  int length = 0;
  int header_length = 0;
  // The order matters: the nonce length is set before key and nonce are given, the header goes in
  // (null output) before the ciphertext, and the tag must be set before the final call. The &&
  // chain stops at the first failure.
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), Bytes(nonce)) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &header_length, Bytes(header),
                        static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        Bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  int final_length = 0;
  if (!opened ||
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length,
                          &final_length) != 1) {
    // Until EVP_DecryptFinal_ex accepts the tag, the buffer holds unverified output, so it is
    // wiped and never returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    throw std::runtime_error(
        "config.json: the sealed file does not open: wrong password (QUORLIN_CONFIG_KEY), or the "
        "file was changed");
  }
  return plain;
}

}  // namespace

bool IsSealedConfigText(std::string_view stored) {
  stored = TrimText(stored);
  // The whole first word must match: "QUORLIN-SEALED-CONFIG-12$..." is not version 1 and ends in
  // OpenConfigText's unknown-version error. Without a "$" the entire text is compared.
  return stored.substr(0, stored.find('$')) == kSealedConfigMarker;
}

std::string SealConfigText(std::string_view plain, std::string_view password) {
  const TKdfCost cost{kTimeCost, kMemoryKiB, kLanes};
  const std::string salt = RandomBytes(kSaltBytes);
  const std::string nonce = RandomBytes(kNonceBytes);
  // Ends with "$" so that it equals the prefix OpenSealed cuts from the stored line.
  const std::string header = std::string(kSealedConfigMarker) + "$" + std::string(kKdfName) + "$" +
                             CostText(cost) + "$" + TTool::Base64EncodeBytes(salt) + "$" +
                             TTool::Base64EncodeBytes(nonce) + "$";
  const TKey key(password, salt, cost);
  const TCipherContext context(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as its plain text, and the tag follows it: 100 bytes of settings
  // become 116, or 156 Base64 characters.
  std::string sealed(plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int length = 0;
  int header_length = 0;
  int final_length = 0;
  // Same order as in OpenSealed, except that the tag exists only after the final call and is then
  // read into the last 16 bytes.
  const bool done =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), Bytes(nonce)) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &header_length, Bytes(header),
                        static_cast<int>(header.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), out, &length, Bytes(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out + length + final_length) == 1;
  if (!done) throw std::runtime_error("config.json: the settings could not be sealed");
  return header + TTool::Base64EncodeBytes(sealed) + "\n";
}

std::string OpenConfigText(std::string_view stored, std::string_view password) {
  // Trimming comes first because the line break SealConfigText adds would otherwise belong to the
  // last field and fail its Base64 check.
  stored = TrimText(stored);
  if (IsSealedConfigText(stored)) return OpenSealed(stored, password);
  // A later version of the sealed form: not for DES, whose text is hex digits only.
  if (stored.starts_with(kSealedFamily)) {
    throw std::runtime_error("config.json: sealed in a version this program does not know: " +
                             std::string(stored.substr(0, stored.find('$')).substr(0, 40)));
  }
  return DecipherHexText(stored, password);
}

}  // namespace quorlin
