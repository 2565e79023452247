/*
 * Provides the signing key for tokens at set-up and checks it at start. EnsureTokenSigningKey
 * keeps a usable key and otherwise stores a random one in the file and in the running
 * configuration; WarnAboutWeakTokenKey only reads the configuration and logs.
 */
#include "backoffice/token_key.h"

#include <string>

#include "backoffice/base_service.h"
#include "common/crypto.h"
#include "common/log.h"
#include "config/config.h"
#include "config/config_edit.h"

namespace quorlin {
namespace {

// Counts random bytes, not characters: 32 bytes become 64 hexadecimal digits, well above
// kMinTokenKeyBytes.
constexpr size_t kNewTokenKeyBytes = 32;

}  // namespace

bool EnsureTokenSigningKey(std::ostream& out) {
  const TConfig& config = Config();
  if (IsUsableTokenKey(config.BackOffice.TokenKey)) return true;
  if (!IsBlank(config.password_key)) {
    out << "init-db: config.json is enciphered and cannot be rewritten here; set "
           "BackOffice.TokenKey to a random text of at least "
        << kMinTokenKeyBytes << " bytes (tokens are refused until then)\n";
    return false;
  }
  try {
    const std::string key = RandomHex(kNewTokenKeyBytes);
    // The file comes first: if writing it throws, the running configuration keeps its old key and
    // does not sign with one that a restart would lose.
    StoreConfigString(config.config_path, "BackOffice", "TokenKey", key);
    EditConfig([&](TConfig& changed) { changed.BackOffice.TokenKey = key; });
    out << "init-db: wrote a new random token signing key (256 bits) to BackOffice.TokenKey in "
        << config.config_path << "\n";
    return true;
  } catch (const std::exception& error) {
    out << "init-db: the token signing key could not be written: " << error.what() << '\n';
    return false;
  }
}

void WarnAboutWeakTokenKey() {
  const std::string& key = Config().BackOffice.TokenKey;
  if (!IsUsableTokenKey(key)) {
    WriteLogNow(
        "警告：未配置令牌签名密钥 BackOffice.TokenKey（或仍是旧的示例密钥），"
        "令牌既不签发也不接受；运行 quorlin --init-db 生成随机密钥");
  } else if (key.size() < kMinTokenKeyBytes) {
    WriteLogNow("警告：令牌签名密钥 BackOffice.TokenKey 短于" + std::to_string(kMinTokenKeyBytes) +
                "字节，可被离线猜出并用来伪造令牌；请换成至少" + std::to_string(kMinTokenKeyBytes) +
                "字节的随机文本");
  }
}

}  // namespace quorlin
