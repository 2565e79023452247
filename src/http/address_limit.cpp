/*
 * Keeps a count per address in a map under one lock. Add creates or raises an entry and Remove
 * erases it at zero, so the map holds only addresses with open connections.
 */
#include "http/address_limit.h"

namespace quorlin {

TConnectionsPerAddress::TAdmission TConnectionsPerAddress::Add(const std::string& address) {
  if (cap_ == 0) return TAdmission::kAdmitted;
  const std::lock_guard guard(lock_);
  TEntry& entry = entries_[address];
  if (entry.open < cap_) {
    ++entry.open;
    return TAdmission::kAdmitted;
  }
  return std::exchange(entry.refusing, true) ? TAdmission::kRefused : TAdmission::kOutageBegins;
}

void TConnectionsPerAddress::Remove(const std::string& address) {
  if (cap_ == 0) return;
  const std::lock_guard guard(lock_);
  const auto found = entries_.find(address);
  if (found == entries_.end()) return;
  TEntry& entry = found->second;
  if (entry.open > 0) --entry.open;
  // With a cap of 8, the outage ends at 4 open.
  if (entry.open <= cap_ / 2) entry.refusing = false;
  if (entry.open == 0) entries_.erase(found);
}

}  // namespace quorlin
