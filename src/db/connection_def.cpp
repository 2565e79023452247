/*
 * Keeps named connection definitions in a map behind a shared mutex, so lookups run side by side
 * while adding or switching takes the lock alone. Switching off hides the definitions without
 * erasing them.
 */
#include "db/connection_def.h"

#include <mutex>

#include "common/text.h"

namespace quorlin {

std::optional<std::string> TConnectionDef::Param(std::string_view name) const {
  const std::string wanted = LowerCase(name);
  for (const std::string& line : Params) {
    // Splits at the first "=", so "Password=a=b" yields "a=b". Nothing is trimmed, and the first
    // matching line wins.
    const size_t eq = line.find('=');
    if (eq != std::string::npos && LowerCase(std::string_view(line).substr(0, eq)) == wanted) {
      return line.substr(eq + 1);
    }
  }
  return std::nullopt;
}

void TDefRegistry::Deactivate() {
  const std::unique_lock lock(mutex_);
  active_ = false;
}

void TDefRegistry::Activate() {
  const std::unique_lock lock(mutex_);
  active_ = true;
}

void TDefRegistry::AddConnectionDef(std::string name, std::string driver_id,
                                    std::vector<std::string> params) {
  const std::unique_lock lock(mutex_);
  // The name is copied here because the next line moves it into the key.
  TConnectionDef def{name, std::move(driver_id), std::move(params)};
  defs_.insert_or_assign(std::move(name), std::move(def));
}

std::optional<TConnectionDef> TDefRegistry::Find(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  if (!active_) return std::nullopt;
  const auto found = defs_.find(name);
  if (found == defs_.end()) return std::nullopt;
  return found->second;
}

TDefRegistry& DBManager() {
  static TDefRegistry registry;
  return registry;
}

}  // namespace quorlin
