// Connection definitions: a name, a driver ID and "name=value" parameter
// lines, as the configuration gives them; and the process-wide registry every
// connection looks its definition up in when it connects.
//
// Thread safety: a definition is a plain value; the registry may be used from
// several threads at once.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// A connection definition: name, driver ID and "name=value" parameter lines.
struct TConnectionDef {
  std::string Name;
  std::string DriverID;
  std::vector<std::string> Params;
  // The value of a parameter line (name compared without regard to case).
  std::optional<std::string> Param(std::string_view name) const;
};

// The definition registry. Definitions are written once at start-up (and again
// at each server start) and read by every connection as it connects.
// Thread safety: all operations may be called from several threads at once.
class TDefRegistry {
 public:
  TDefRegistry() = default;
  TDefRegistry(const TDefRegistry&) = delete;
  TDefRegistry& operator=(const TDefRegistry&) = delete;

  // Lookups fail while the registry is inactive (between these two calls).
  void Deactivate();
  void Activate();
  // Adds a definition; one already registered under the name is replaced.
  void AddConnectionDef(std::string name, std::string driver_id, std::vector<std::string> params);
  // A copy of the named definition; nullopt when absent or inactive.
  std::optional<TConnectionDef> Find(std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  bool active_ = false;
  std::map<std::string, TConnectionDef, std::less<>> defs_;
};

// The process-wide registry, held by the data module.
TDefRegistry& DBManager();

}  // namespace quorlin
