// The open connections of each client address, so that one address cannot
// take every connection the server can hold (Server.MaxConnectionsPerAddress).
// A connection past the cap is refused at accept. An address's refusals form
// one outage, reported once: it begins with the first refusal and ends when
// the address is down to half its cap, so a client that keeps knocking at the
// cap costs one log line, not one per connection.
//
// Thread safety: shared by the listener and every connection of a server;
// each operation takes the object's own lock. A TAddressSlot belongs to one
// connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorlin {

class TConnectionsPerAddress {
 public:
  // `cap` connections per address at most; 0 counts nothing and refuses nothing.
  explicit TConnectionsPerAddress(uint64_t cap) : cap_(cap) {}
  TConnectionsPerAddress(const TConnectionsPerAddress&) = delete;
  TConnectionsPerAddress& operator=(const TConnectionsPerAddress&) = delete;

  enum class TAdmission { kAdmitted, kRefused, kOutageBegins };
  // Counts one more connection of `address`, unless it holds `cap` already:
  // then nothing is counted, and the answer says whether this refusal is the
  // first of an outage.
  TAdmission Add(const std::string& address);
  // Counts one connection of `address` fewer; requires an admitted Add.
  void Remove(const std::string& address);

 private:
  struct TEntry {
    uint64_t open = 0;
    bool refusing = false;  // in an outage
  };

  const uint64_t cap_;
  std::mutex lock_;
  std::unordered_map<std::string, TEntry> entries_;
};

// One admitted connection's place in its address's count, given back on
// destruction.
class TAddressSlot {
 public:
  // An address that is not counted.
  explicit TAddressSlot(std::string address) : address_(std::move(address)) {}
  // An address admitted by `counts`.
  TAddressSlot(TConnectionsPerAddress& counts, std::string address)
      : counts_(&counts), address_(std::move(address)) {}
  ~TAddressSlot() {
    if (counts_ != nullptr) counts_->Remove(address_);
  }
  TAddressSlot(const TAddressSlot&) = delete;
  TAddressSlot& operator=(const TAddressSlot&) = delete;
  TAddressSlot(TAddressSlot&& other) noexcept
      : counts_(std::exchange(other.counts_, nullptr)), address_(std::move(other.address_)) {}
  TAddressSlot& operator=(TAddressSlot&&) = delete;

  const std::string& Address() const { return address_; }

 private:
  TConnectionsPerAddress* counts_ = nullptr;
  std::string address_;
};

}  // namespace quorlin
