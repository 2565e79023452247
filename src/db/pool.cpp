/*
 * Keeps database contexts for reuse and registers the connection definitions they are made under.
 * A context goes from idle to in use in getDbItem and back in freeDbItem, while Sweep takes it
 * from idle to retired and later out of the map. The map owns the contexts and borrowers hold
 * plain pointers, so a context in use is not removed until it is given back. State changes happen
 * under lock_; connections of single removed contexts close after it is released, as closing may
 * be slow.
 */
#include "db/pool.h"

#include <cctype>
#include <thread>

#include "common/log.h"
#include "common/random.h"
#include "common/text.h"
#include "common/url_codec.h"
#include "config/config.h"
#include "db/driver.h"
#include "db/sql_log.h"

namespace quorlin {
namespace {

using std::chrono::milliseconds;

constexpr auto kIdleLimit = std::chrono::minutes(1);
constexpr auto kSweepInterval = std::chrono::seconds(10);
constexpr auto kPassOverPause = milliseconds(100);

// Retired is final: getDbItem lends only idle contexts, and a retired one just waits for its
// removal.
enum : int32_t { kIdle = 0, kInUse = 1, kRetired = 2 };

// A SQLite file path: separators normalised, and a relative path taken from the
// resource base path so that the shipped site works from any working directory.
std::string SQLitePath(std::string_view database) {
  std::string path = TTool::PathFmt(database);
  // ":memory:" and "file:" names are not plain paths, so the base path is not put before them.
  const bool special = path == ":memory:" || path.starts_with("file:");
  const std::string& base = Config().BasePath;
  if (special || path.starts_with('/') || base.empty()) return path;
  return base.ends_with('/') ? base + path : base + "/" + path;
}

}  // namespace

void RegisterConnectionDefs(std::string_view db_config, TDefRegistry& registry) {
  // Activate runs even when the configuration cannot be read, because the catch below logs the
  // error and goes on.
  registry.Deactivate();
  try {
    const IJObject config = NewJObject(db_config);
    if (config->O() != nullptr) {
      for (const auto& [name, definition] : config->O()->members()) {
        std::vector<std::string> params;
        std::string driver;
        std::string database;
        size_t database_line = 0;
        for (const auto& [key, value] : definition.members()) {
          params.push_back(key + "=" + std::string(TrimText(value.ValueText())));
          if (key == "DriverID") driver = value.ValueText();
          if (key == "Database") {
            database = std::string(TrimText(value.ValueText()));
            database_line = params.size() - 1;
          }
          // DriverID and Database may come in either order, so this is tested after each member
          // and rewrites the remembered line once both are known. Clearing the path keeps later
          // members from repeating the work.
          if (driver == "SQLite" && !database.empty()) {
            params[database_line] = "Database=" + SQLitePath(database);
            database.clear();
          }
        }
        const TConnectionDef def{name, driver, params};
        // A definition with a reason against it is only logged; it is still registered below.
        if (const auto reason = UnservedReason(def)) {
          QueueLog("数据库连接定义 " + name + " 无法使用：" + *reason);
        }
        registry.AddConnectionDef(name, driver, std::move(params));
      }
    }
  } catch (const std::exception& error) {
    QueueLog(DbErrorForLog(error.what()));
  }
  registry.Activate();
}

TDBPool::TDBPool(bool start_threads, Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  if (!start_threads) return;
  sweeper_.Start([this](TStopWait& wait) { SweepLoop(wait); });
}

TDBPool::~TDBPool() {
  // The sweeper stops before lock_ is taken, since a sweep in progress needs that lock to finish.
  closing_ = true;
  sweeper_.Stop();
  const std::lock_guard<std::mutex> lock(lock_);
  DBList.clear();
}

void TDBPool::setParams() {
  RegisterConnectionDefs(Config().DBConfig);
  std::vector<std::unique_ptr<TDBContext>> closing;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    for (auto entry = DBList.begin(); entry != DBList.end();) {
      // The borrower still holds a pointer to this context, so only its id is noted and freeDbItem
      // closes it later.
      if (entry->second->DbState() == kInUse) {
        outdated_.insert(entry->first);
        ++entry;
      } else {
        closing.push_back(std::move(entry->second));
        entry = DBList.erase(entry);
      }
    }
  }
  // The connections close here, outside the lock.
}

void TDBPool::SweepLoop(TStopWait& wait) {
  // Sleep gives false once a stop is asked for, which ends the loop. An exception costs one sweep,
  // not the thread.
  while (wait.Sleep(kSweepInterval)) {
    try {
      Sweep(&wait);
    } catch (const std::exception& error) {
      QueueLog(DbErrorForLog(error.what()));
    }
  }
}

TDBContext* TDBPool::getDbItem() {
  TDBContext* item = nullptr;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    try {
      for (const auto& [id, listed] : DBList) {
        if (listed->DbState() == kIdle) {
          item = listed.get();
          break;
        }
      }
      if (item == nullptr) {
        auto made = std::make_unique<TDBContext>(Config().DBConfig);
        made->setID(TTool::GetGUID());
        item = made.get();
        DBList.emplace(item->ID(), std::move(made));
      }
      // Set under the lock, before another thread can find the context idle. The limit counts from
      // the borrowing: a context held for two minutes is already past it on return and may be
      // retired by the next sweep.
      item->setDbState(kInUse);
      item->setOverTime(Now() + kIdleLimit);
    } catch (const std::exception&) {
      QueueLog("获取连接池异常");
      return nullptr;
    }
  }
  // The context is the borrower's now; its lost links are not lent again
  // (checked outside the lock, as the checks may touch sockets and files).
  item->RetireLostLinks();
  return item;
}

void TDBPool::freeDbItem(TDBContext* dbitem) {
  if (dbitem == nullptr) return;
  // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock is
  // released first and the connections close after it.
  std::unique_ptr<TDBContext> closing;
  const std::lock_guard<std::mutex> lock(lock_);
  if (outdated_.erase(dbitem->ID()) == 0) {
    dbitem->setDbState(kIdle);
    return;
  }
  if (const auto found = DBList.find(dbitem->ID()); found != DBList.end()) {
    closing = std::move(found->second);
    DBList.erase(found);
  }
}

void TDBPool::Sweep(TStopWait* wait) {
  // The ids are copied so that the lock is free during the pauses; each is looked up again because
  // its context may be gone by then.
  std::vector<std::string> keys;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    if (DBList.size() < 2) return;
    for (const auto& entry : DBList) keys.push_back(entry.first);
  }
  for (const std::string& key : keys) {
    std::unique_ptr<TDBContext> removed;
    {
      const std::lock_guard<std::mutex> lock(lock_);
      const auto found = DBList.find(key);
      if (found != DBList.end()) {
        TDBContext& item = *found->second;
        if (Now() > item.OverTime() && item.DbState() == kIdle) {
          // A sweep ends at its first change. With two expired contexts A and B, in id order, the
          // first sweep retires A, the second removes it, and the third leaves B as the last one.
          item.setDbState(kRetired);
          return;
        }
        if (item.DbState() == kRetired) {
          removed = std::move(found->second);
          DBList.erase(found);
        }
      }
    }
    // Closing the retired context's connections happens outside the lock.
    if (removed) return;
    if (wait == nullptr) {
      std::this_thread::sleep_for(kPassOverPause);
    } else if (!wait->Sleep(kPassOverPause)) {
      return;
    }
  }
}

size_t TDBPool::Size() const {
  const std::lock_guard<std::mutex> lock(lock_);
  return DBList.size();
}

TDBPool::TCounts TDBPool::Counts() const {
  const std::lock_guard<std::mutex> lock(lock_);
  TCounts counts;
  for (const auto& [id, item] : DBList) {
    if (item->DbState() == kInUse) ++counts.in_use;
    if (item->DbState() == kIdle) ++counts.idle;
  }
  return counts;
}

TDBPool& DBPool() {
  // Built on the first call, which also starts its sweep thread; the language makes this
  // initialisation happen once even with several threads calling.
  static TDBPool pool;
  return pool;
}

}  // namespace quorlin
