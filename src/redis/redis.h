// IRedis: the operations of the Redis client, as a connection (TRedisItem) and
// a borrowed handle (TRedis) both offer them. Values are stored as Base64 of
// their bytes, so a value written by one server is read by any other.
//
// Every key and value travels as one element of a binary-safe command array:
// no key, whatever bytes it holds (blanks, line breaks, a second command), can
// change which commands the Redis server runs or which keys they touch.
//
// Failures never reach the caller: they are logged and give the failure
// result named below.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace quorlin {

class IRedis {
 public:
  virtual ~IRedis() = default;
  // Stores `value` under `key`, living `timerout` minutes (0 or less: the
  // configuration's TimeOut). False on failure.
  virtual bool setText(const std::string& key, const std::string& value, int timerout) = 0;
  // setText of the object's JSON text; false for a null object.
  virtual bool setJSON(const std::string& key, const IJObject& value, int timerout) = 0;
  // The value; "" when absent or on failure.
  virtual std::string getText(const std::string& key) = 0;
  // The value parsed: null for a blank key, an empty object when absent or blank.
  virtual IJObject getJSON(const std::string& key) = 0;
  // Keys in the database; -1 on failure.
  virtual int64_t getCount() = 0;
  // Deletes the key (an absent key is no error); false on failure.
  virtual bool remove(const std::string& key) = 0;
  // Lets the key live `seconds` from now (0 or less deletes it).
  virtual void setExpire(const std::string& key, int64_t seconds) = 0;
};

}  // namespace quorlin
