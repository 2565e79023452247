#include "http/tls_context.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>
#include <fstream>

#include "common/log.h"

namespace quorlin {

namespace {

// TLS 1.2: forward-secret key exchange and AEAD ciphers only.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:prime256v1:secp384r1";
// The one application protocol this server speaks, in ALPN's wire form.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The library's reason for the last failure (its error queue is emptied).
std::string TakeTlsError() {
  std::string reason;
  while (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    if (!reason.empty()) reason += "; ";
    reason += text;
  }
  return reason.empty() ? std::string("unknown reason") : reason;
}

[[noreturn]] void Refuse(const std::string& what) {
  throw TTlsFilesError("Server.Https: " + what);
}

void RequireReadable(const std::string& path, const char* what) {
  if (path.empty()) Refuse(std::string("no ") + what + " is set");
  std::ifstream file(path, std::ios::binary);
  if (!file) Refuse(std::string("cannot read the ") + what + " '" + path + "'");
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_length,
               const unsigned char* offered, unsigned int offered_length, void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kAlpnHttp11, sizeof(kAlpnHttp11), offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // the client goes on without ALPN, or gives up
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Seals (encrypt 1) or opens a session ticket with the process's ticket keys.
// Returns 1, 2 when an opened ticket was sealed with the previous key (a new
// ticket is issued), 0 when no key opens it (a full handshake), -1 on failure.
int SealOrOpenTicket(unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                     EVP_MAC_CTX* mac, int encrypt) {
  TTicketKeys& keys = ServerTicketKeys();
  const auto now = TTicketKeys::TClock::now();
  TTicketKeys::TKey key;
  int result = 1;
  if (encrypt == 1) {
    key = keys.Sealing(now);
    if (RAND_bytes(iv, 16) != 1) return -1;
    std::memcpy(name, key.name.data(), key.name.size());
    if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher_key.data(), iv) != 1) {
      return -1;
    }
  } else {
    const TTicketKeys::TOpening opening = keys.Opening(name, now);
    if (!opening.found) return 0;
    key = opening.key;
    result = opening.current ? 1 : 2;
    if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher_key.data(), iv) != 1) {
      return -1;
    }
  }
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.mac_key.data(), key.mac_key.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  const bool mac_ready = EVP_MAC_CTX_set_params(mac, params) == 1;
  OPENSSL_cleanse(&key, sizeof(key));
  return mac_ready ? result : -1;
}

// Called by the library from C: nothing may be thrown through it.
int TicketKeyCallback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                      EVP_MAC_CTX* mac, int encrypt) {
  try {
    const int result = SealOrOpenTicket(name, iv, cipher, mac, encrypt);
    // A TLS 1.3 client uses a ticket once: without a new one after each
    // resumed handshake, every other connection of a client that reconnects
    // would need a full handshake.
    if (result == 1 && encrypt == 0 && SSL_version(ssl) == TLS1_3_VERSION) return 2;
    return result;
  } catch (const std::exception& error) {
    QueueLog(std::string("TLS session ticket: ") + error.what());
    return -1;
  }
}

// An encrypted key would make the library ask for a passphrase on the
// terminal; a server has none to give, so the key is refused instead.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

void Wipe(TTicketKeys::TKey& key) {
  OPENSSL_cleanse(&key, sizeof(key));
}

TTicketKeys::TKey NewTicketKey() {
  TTicketKeys::TKey key;
  if (RAND_bytes(key.name.data(), static_cast<int>(key.name.size())) != 1 ||
      RAND_bytes(key.cipher_key.data(), static_cast<int>(key.cipher_key.size())) != 1 ||
      RAND_bytes(key.mac_key.data(), static_cast<int>(key.mac_key.size())) != 1) {
    throw std::runtime_error("session ticket key: no random bytes: " + TakeTlsError());
  }
  return key;
}

}  // namespace

std::shared_ptr<SSL_CTX> MakeServerTlsContext(const std::string& chain_file,
                                              const std::string& key_file) {
  RequireReadable(chain_file, "certificate chain file (CertificateChainFile)");
  RequireReadable(key_file, "key file (KeyFile)");
  ERR_clear_error();
  SSL_CTX* native = SSL_CTX_new(TLS_server_method());
  if (native == nullptr) Refuse("the TLS library cannot make a context: " + TakeTlsError());
  std::shared_ptr<SSL_CTX> context(native, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  // A client that closes without a closing alert has simply gone: the
  // answers are framed, so nothing can be cut short unnoticed.
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  // A record is read with what follows it in one system call, not its header
  // and its body in two (the connections ask SSL_has_pending for the rest).
  SSL_CTX_set_read_ahead(native, 1);
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(native, kGroups) != 1) {
    Refuse("the TLS library refuses the cipher settings: " + TakeTlsError());
  }
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_timeout(native, static_cast<long>(ServerTicketKeys().Rotation().count()));
  SSL_CTX_set_tlsext_ticket_key_evp_cb(native, TicketKeyCallback);
  SSL_CTX_set_default_passwd_cb(native, NoPassphrase);

  if (SSL_CTX_use_certificate_chain_file(native, chain_file.c_str()) != 1) {
    Refuse("no usable certificate chain in '" + chain_file + "': " + TakeTlsError());
  }
  // The key is read on its own first, so that an unreadable key and a key of
  // another certificate are told apart.
  EVP_PKEY* key = nullptr;
  if (BIO* file = BIO_new_file(key_file.c_str(), "r")) {
    key = PEM_read_bio_PrivateKey(file, nullptr, NoPassphrase, nullptr);
    BIO_free(file);
  }
  if (key == nullptr) {
    Refuse("no usable private key in '" + key_file +
           "' (a PEM key without a passphrase is needed): " + TakeTlsError());
  }
  const bool key_taken = SSL_CTX_use_PrivateKey(native, key) == 1;
  EVP_PKEY_free(key);
  if (!key_taken || SSL_CTX_check_private_key(native) != 1) {
    Refuse("the key in '" + key_file + "' does not match the certificate in '" + chain_file +
           "': " + TakeTlsError());
  }
  return context;
}

TTicketKeys::~TTicketKeys() {
  Wipe(current_);
  Wipe(previous_);
}

void TTicketKeys::RotateIfDue(TClock::time_point now) {
  if (has_current_ && now - current_since_ < rotation_) return;
  Wipe(previous_);
  previous_ = current_;
  previous_since_ = current_since_;
  has_previous_ = has_current_;
  current_ = NewTicketKey();
  has_current_ = true;
  current_since_ = now;
}

TTicketKeys::TKey TTicketKeys::Sealing(TClock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  RotateIfDue(now);
  return current_;
}

TTicketKeys::TOpening TTicketKeys::Opening(const unsigned char* name, TClock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  RotateIfDue(now);
  TOpening opening;
  if (std::memcmp(name, current_.name.data(), current_.name.size()) == 0) {
    opening = {true, true, current_};
  } else if (has_previous_ && now - previous_since_ < 2 * rotation_ &&
             std::memcmp(name, previous_.name.data(), previous_.name.size()) == 0) {
    opening = {true, false, previous_};
  }
  return opening;
}

TTicketKeys& ServerTicketKeys() {
  static TTicketKeys keys(std::chrono::hours(12));
  return keys;
}

}  // namespace quorlin
