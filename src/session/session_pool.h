// TSessionPool: the process-wide session store. It keeps two maps, session id
// to record text (memory mode) and session id to expiry text (both modes), and
// a background thread that sweeps expired sessions: each sweep, about every ten
// seconds, removes every session whose expiry has passed.
//
// Where records live is decided per call by the configuration's SessionToRedis
// switch: in memory mode they stay in this pool; in Redis mode they go to the
// Redis server of the configuration's Redis section (session/redis_records.h),
// or to the store a test installs with SetRedisRecords.
//
// Thread safety: every operation may be called from several threads at once.
// Each map has its own lock; an operation that needs both takes the values lock
// before the timeouts lock. The sweep works on a snapshot and holds no lock
// while it deletes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/datetime.h"
#include "common/stoppable_thread.h"

namespace quorlin {

// Where session records are kept. One implementation keeps them in the pool's
// memory map; the Redis client supplies another.
class TSessionRecords {
 public:
  virtual ~TSessionRecords() = default;
  // The record text of `id`; "" when absent or unreachable.
  virtual std::string Read(const std::string& id) = 0;
  // Stores `text` as the record of `id`; false when it was not stored.
  virtual bool Write(const std::string& id, const std::string& text) = 0;
  // Empties the record of `id`.
  virtual void Clear(const std::string& id) = 0;
  // Drops the record of `id` (the sweep and the control panel call this).
  virtual void Delete(const std::string& id) = 0;
  // Lets the record of `id` live `minutes` from now; memory records ignore it.
  virtual void Touch(const std::string& id, int minutes) = 0;
  // Read and Touch together; a store that can do both in one exchange does.
  virtual std::string ReadAndTouch(const std::string& id, int minutes) {
    std::string text = Read(id);
    Touch(id, minutes);
    return text;
  }
  // Drops every record of the store (in Redis, those other servers of the
  // site wrote too) and returns how many there were.
  virtual size_t DeleteAll() = 0;

  // Whether the ...Then operations below answer later, on a thread of the
  // store's own (Redis through its link), so that a request can wait for them
  // without holding its thread. Where not, they answer at once.
  virtual bool AnswersLater() const { return false; }
  // ReadAndTouch, Write and Touch that hand their outcome to `done` once it
  // is known, on whichever thread that is. `done` must not throw. Commands
  // sent this way reach the store in the order they were given.
  virtual void ReadAndTouchThen(const std::string& id, int minutes,
                                std::function<void(std::string text)> done) {
    done(ReadAndTouch(id, minutes));
  }
  virtual void WriteThen(const std::string& id, const std::string& text,
                         std::function<void(bool stored)> done) {
    done(Write(id, text));
  }
  virtual void TouchThen(const std::string& id, int minutes, std::function<void()> done) {
    Touch(id, minutes);
    done();
  }
};

class TSessionPool {
 public:
  // Starts the sweep thread, which sweeps once every `sweep_interval`.
  explicit TSessionPool(std::chrono::milliseconds sweep_interval = std::chrono::seconds(10));
  // Stops the sweep thread; both maps go with the pool.
  ~TSessionPool();
  TSessionPool(const TSessionPool&) = delete;
  TSessionPool& operator=(const TSessionPool&) = delete;

  // Record text of a session; "" when absent.
  std::string getValueByKey(const std::string& sessionid) const;
  // Expiry text of a session; "" when absent.
  std::string getTimeroutByKey(const std::string& sessionid) const;
  // Insert or replace; always true. A new expiry that takes the store past the
  // configuration's session_limit removes the sessions that expire first (a
  // hundredth of the limit at a time, so a flood pays once per batch) and logs
  // one line each time the limit is reached.
  bool setValueByKey(const std::string& sessionid, const std::string& value);
  bool setTimeroutByKey(const std::string& sessionid, const std::string& timerout);
  // Replaces the expiry text only when the session is present; always true.
  bool editTimerOut(const std::string& sessionid, const std::string& value);
  // Removes one session (its expiry, its memory record and, in Redis mode, its
  // Redis record, which goes even when this server lists no session). False
  // when no session is known at all, true otherwise, also for an id that was
  // not present.
  bool deleteSession(const std::string& key);
  // Clears both maps (records in Redis are not touched).
  void delAllSessioin();
  // The operator's "remove all": clears both maps and, in Redis mode, deletes
  // every session record in Redis, so that every visitor of the site, on
  // every server, is signed out. Returns how many sessions went: the listed
  // ones in memory mode, the Redis records in Redis mode. Throws
  // std::runtime_error when the Redis store cannot be reached.
  size_t RemoveAll();
  // Appends "[n] KEY:<id> TimeOut:<expiry>" for each session, n counting from 0.
  void getAllSession(std::vector<std::string>& list) const;

  // Removes every session whose expiry is not later than `now` (see
  // DropListed); returns how many were removed. Blank or unreadable expiry
  // texts are skipped.
  size_t Sweep(TDateTime now);
  // Number of sessions with an expiry.
  size_t Count() const;

  // The record store in use: the Redis one in Redis mode (made on first use
  // over the process-wide Redis pool; throws std::runtime_error while no Redis
  // host is configured), else memory.
  std::shared_ptr<TSessionRecords> Records();
  void SetRedisRecords(std::shared_ptr<TSessionRecords> records);

 private:
  class MemoryRecords;
  void Run(TStopWait& wait, std::chrono::milliseconds sweep_interval);
  // Sweep's two halves: deleting the expired sessions of a snapshot, then
  // returning the memory they held.
  size_t RemoveExpired(TDateTime now);
  void ReleaseSpareBuckets();
  // Removes the sessions that expire first until `keep` remain (one caller at a time).
  void RemoveEarliest(size_t keep);
  // What the sweep and the limit remove of a listed session: in memory mode the
  // whole session (deleteSession); in Redis mode only this server's expiry
  // entry, the record being left to its time to live in Redis.
  bool DropListed(const std::string& id);

  mutable std::mutex values_lock_;
  std::unordered_map<std::string, std::string> SessionLs_vlue;
  mutable std::mutex timeouts_lock_;
  std::unordered_map<std::string, std::string> SessionLs_timerout;

  std::shared_ptr<TSessionRecords> memory_records_;
  std::mutex redis_lock_;
  std::shared_ptr<TSessionRecords> redis_records_;

  std::atomic<bool> removing_earliest_{false};
  std::atomic<bool> limit_logged_{false};

  TStoppableThread sweeper_;  // last: starts after every other member exists
};

// The process-wide pool (created on first use; the host creates it in its
// start-up order).
TSessionPool& SessionPool();

}  // namespace quorlin
