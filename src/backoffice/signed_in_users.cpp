#include "backoffice/signed_in_users.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "backoffice/base_service.h"
#include "backoffice/rights.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "db/db.h"

namespace quorlin {

using backoffice::FieldText;
using backoffice::Required;

namespace {

// Enough for every user of a large back-office; past it the entries are
// dropped and read again, so memory stays bounded whoever signs in.
constexpr size_t kMostKept = 10000;

const std::string kBump = "update " + std::string(kRightsGenerationTable) +
                          " set generation_no=generation_no+1 where id=1";
const std::string kRead =
    "select generation_no from " + std::string(kRightsGenerationTable) + " where id=1";

class TKeptUsers {
 public:
  // The entry of `userid` read under `generation` of the database `where`.
  std::optional<TSignedInUser> Find(const std::string& where, int64_t generation,
                                    const std::string& userid) {
    return Lookup(users_, where, generation, userid);
  }
  // Keeps `user` as the entry of `userid`, read after `generation` was;
  // dropped when the generation has moved on meanwhile.
  void Keep(const std::string& where, int64_t generation, const std::string& userid,
            const TSignedInUser& user) {
    Store(users_, where, generation, userid, user);
  }
  // The same for answers, under a key of the caller's.
  std::optional<std::string> FindAnswer(const std::string& where, int64_t generation,
                                        const std::string& key) {
    return Lookup(answers_, where, generation, key);
  }
  void KeepAnswer(const std::string& where, int64_t generation, const std::string& key,
                  const std::string& answer) {
    Store(answers_, where, generation, key, answer);
  }

  void Clear() {
    std::lock_guard lock(lock_);
    users_.clear();
    answers_.clear();
    // No number read yet is trusted: the next read starts the entries anew.
    generation_ = -1;
  }

 private:
  template <typename Value>
  std::optional<Value> Lookup(const std::unordered_map<std::string, Value>& kept,
                              const std::string& where, int64_t generation,
                              const std::string& key) {
    std::lock_guard lock(lock_);
    Align(where, generation);
    if (generation != generation_) return std::nullopt;
    const auto found = kept.find(key);
    if (found == kept.end()) return std::nullopt;
    return found->second;
  }

  template <typename Value>
  void Store(std::unordered_map<std::string, Value>& kept, const std::string& where,
             int64_t generation, const std::string& key, const Value& value) {
    std::lock_guard lock(lock_);
    Align(where, generation);
    if (generation != generation_) return;
    if (kept.size() >= kMostKept) kept.clear();
    kept[key] = value;
  }

  // Starts the entries anew for a newer generation or another database; an
  // older generation (a look-up that read before another's) keeps nothing.
  void Align(const std::string& where, int64_t generation) {
    if (where != where_ || generation > generation_) {
      users_.clear();
      answers_.clear();
      where_ = where;
      generation_ = generation;
    }
  }

  std::mutex lock_;
  std::string where_;
  int64_t generation_ = -1;
  std::unordered_map<std::string, TSignedInUser> users_;
  std::unordered_map<std::string, std::string> answers_;
};

TKeptUsers& KeptUsers() {
  static TKeptUsers users;
  return users;
}

// The generation the database holds now; nullopt (logged once a process)
// when it cannot be read.
std::optional<int64_t> ReadGeneration(TDB& db) {
  const IDataSet rows = db.Find(kRead);
  if (rows && !rows->isEmpty()) {
    const TField* number = rows->DS()->FindField("generation_no");
    if (number != nullptr && !number->IsNull()) return number->AsInteger();
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    QueueLog("权限版本号读取失败，每个请求重新读取用户与权限（请运行 quorlin --migrate）");
  }
  return std::nullopt;
}

std::optional<TSignedInUser> ReadUser(TDB& db, std::string_view userid) {
  ISQL sql = NewSQL("tb_users");
  sql->Select("id,roleid,username,realname,pwd");
  sql->AndEq("id", userid);
  const IDataSet row = Required(db.Find(sql), "tb_users");
  if (row->isEmpty()) return std::nullopt;
  TSignedInUser user;
  user.id = FieldText(row, "id");
  user.roleid = FieldText(row, "roleid");
  user.username = FieldText(row, "username");
  user.realname = FieldText(row, "realname");
  user.pwd = FieldText(row, "pwd");
  if (!IsBlank(user.roleid)) user.routes = RightsOfRole(db, user.roleid).routes;
  return user;
}

}  // namespace

std::optional<TSignedInUser> CurrentSignedInUser(std::string_view userid) {
  // A blank id names nobody (a blank value would drop the condition and read
  // the first row).
  if (IsBlank(userid)) return std::nullopt;
  const std::string& where = Config().DBConfig;
  IConn conn = NewConn();
  TDB& db = conn->DB();
  const std::optional<int64_t> generation = ReadGeneration(db);
  const std::string id(userid);
  if (generation) {
    if (std::optional<TSignedInUser> kept = KeptUsers().Find(where, *generation, id)) return kept;
  }
  std::optional<TSignedInUser> user = ReadUser(db, userid);
  if (!user) return user;
  user->generation = generation;
  // Kept under the id asked for, which may be written otherwise than the
  // row's ("01" for 1).
  if (generation) KeptUsers().Keep(where, *generation, id, *user);
  return user;
}

std::string KeptAnswer(const TSignedInUser& user, std::string_view what,
                       const std::function<std::string()>& make) {
  if (!user.generation) return make();
  const std::string& where = Config().DBConfig;
  const std::string key = std::string(what) + ":" + user.id;
  if (std::optional<std::string> kept = KeptUsers().FindAnswer(where, *user.generation, key)) {
    return std::move(*kept);
  }
  std::string answer = make();
  KeptUsers().KeepAnswer(where, *user.generation, key, answer);
  return answer;
}

void RightsChanged(TDBItem& db) {
  ForgetSignedInUsers();
  if (db.ExecSQL(kBump) < 1) QueueLog("权限版本号更新失败，其他服务器可能仍按旧权限放行");
}

void RightsChanged(TTransaction& tx) {
  ForgetSignedInUsers();
  tx.ExecSQL(kBump);
}

void ForgetSignedInUsers() {
  KeptUsers().Clear();
}

}  // namespace quorlin
