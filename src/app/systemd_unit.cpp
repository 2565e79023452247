#include "app/systemd_unit.h"

#include <stdexcept>
#include <string>

namespace quorlin {

namespace {

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void CheckAbsolutePath(std::string_view what, std::string_view path) {
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument(std::string(what) +
                                " is not an absolute path: " + std::string(path));
  }
}

// A description is the rest of its line: "%" is doubled, and a final
// backslash, which would join the next line to it, is dropped.
std::string DescriptionText(std::string_view description) {
  if (HasControlCharacter(description)) {
    throw std::invalid_argument("the service description holds a control character");
  }
  std::string text;
  for (const char c : description) {
    text += c;
    if (c == '%') text += '%';
  }
  while (!text.empty() && (text.back() == '\\' || text.back() == ' ')) text.pop_back();
  return text;
}

// A credential's path is taken as written up to the end of the line, without
// quotes, so it may hold no blank, quote or backslash.
std::string CredentialPath(std::string_view path) {
  CheckAbsolutePath("the configuration key file", path);
  if (HasControlCharacter(path) || path.find_first_of(" \t\"'\\") != std::string_view::npos) {
    throw std::invalid_argument(
        "the configuration key file path may hold no blank, quote or backslash: " +
        std::string(path));
  }
  std::string text;
  for (const char c : path) {
    text += c;
    if (c == '%') text += '%';
  }
  return text;
}

}  // namespace

std::string QuoteUnitWord(std::string_view word, bool command_argument) {
  if (HasControlCharacter(word)) {
    throw std::invalid_argument("a control character cannot be written into a unit file: " +
                                std::string(word));
  }
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || (command_argument && c == '$')) quoted += c;
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool IsPlainAccountName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!lower(name.front()) && name.front() != '_') return false;
  for (const char c : name) {
    if (!lower(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

std::string BuildUnitFile(const TUnitSettings& settings) {
  if (!IsPlainAccountName(settings.user)) {
    throw std::invalid_argument("the service account is not a plain account name: " +
                                settings.user);
  }
  CheckAbsolutePath("the server program", settings.executable);
  CheckAbsolutePath("the resource base", settings.base_path);
  CheckAbsolutePath("the log folder", settings.log_directory);

  std::string unit;
  unit += "# Written by quorlin --install-service; quorlin --uninstall-service removes it.\n";
  unit += "[Unit]\n";
  unit += "Description=" + DescriptionText(settings.description) + "\n";
  unit += "Wants=network-online.target\n";
  unit += "After=network-online.target\n";
  unit += "\n[Service]\n";
  // The server sends READY=1 once it listens and exits non-zero when it cannot start.
  unit += "Type=notify\n";
  // The program's path is not searched for variables, its arguments are.
  unit += "ExecStart=" + QuoteUnitWord(settings.executable, false) + " --service --base " +
          QuoteUnitWord(settings.base_path, true) + "\n";
  // The service account, never root: it owns the resource base and the log folder.
  unit += "User=" + settings.user + "\n";
  unit += "Group=" + settings.user + "\n";
  // `systemctl reload` applies config.json again (the HTTPS certificate with it).
  unit += "ExecReload=/bin/kill -HUP $MAINPID\n";
  unit += "Restart=on-failure\n";
  unit += "RestartSec=2\n";
  // Stopping lets the requests in flight finish within a few seconds.
  unit += "TimeoutStopSec=30\n";
  // Every connection is an open file; the default soft limit of 1024 is too low.
  unit += "LimitNOFILE=65536\n";
  if (!settings.log_dir_variable.empty()) {
    unit += "Environment=" + QuoteUnitWord("QUORLIN_LOG_DIR=" + settings.log_dir_variable, false) +
            "\n";
  }
  if (!settings.config_key_file.empty()) {
    unit += "LoadCredential=config-key:" + CredentialPath(settings.config_key_file) + "\n";
  }
  unit += "NoNewPrivileges=yes\n";
  unit += "PrivateTmp=yes\n";
  unit += "ProtectSystem=strict\n";
  unit += "ReadWritePaths=" + QuoteUnitWord(settings.base_path, false) + " " +
          QuoteUnitWord(settings.log_directory, false) + "\n";
  unit += "ProtectKernelTunables=yes\n";
  unit += "ProtectKernelModules=yes\n";
  unit += "ProtectControlGroups=yes\n";
  unit += "RestrictSUIDSGID=yes\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

}  // namespace quorlin
