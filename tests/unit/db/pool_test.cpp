// Connection definitions, the pool's lending and idle retirement (on an injected
// clock), handles and `use`, on two SQLite databases.
#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/service.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using std::chrono::seconds;

// The base path is set just around the registration and cleared before the lookups, so the
// expected paths prove that they are resolved while registering. A relative path is joined to the
// base and its doubled slash collapsed: "/srv/site/" and "data//app.db" give
// "/srv/site/data/app.db". B shows a backslash turned into a slash in an absolute path.
TEST(ConnectionDefsTest, NormalisesSQLitePathsAndTrimsValues) {
  TDefRegistry registry;
  EditConfig([&](TConfig& config) { config.BasePath = "/srv/site/"; });
  RegisterConnectionDefs(R"({"A":{"Database":"data//app.db","DriverID":"SQLite"},)"
                         R"("B":{"DriverID":"SQLite","Database":"/var/x\\y.db"},)"
                         R"("C":{"DriverID":"sqlite","Database":"data//app.db"},)"
                         R"("D":{"DriverID":"MySQL","Port":" 3306 ","Server":"db"}})",
                         registry);
  EditConfig([&](TConfig& config) { config.BasePath.clear(); });
  EXPECT_EQ(registry.Find("A")->Param("Database"), "/srv/site/data/app.db");
  EXPECT_EQ(registry.Find("B")->Param("Database"), "/var/x/y.db");
  EXPECT_EQ(registry.Find("C")->Param("Database"), "data//app.db");  // other letter case
  // The definition spells the name "Port" and the lookup "port", so parameter names match in
  // either letter case.
  EXPECT_EQ(registry.Find("D")->Param("port"), "3306");
  EXPECT_EQ(registry.Find("D")->DriverID, "MySQL");
  EXPECT_FALSE(registry.Find("E").has_value());
}

TEST(ConnectionDefsTest, UnknownParameterIsLoggedOnceAndIgnored) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + dir.path() +
                       R"(a.db","NoSuchOption":"1","BusyTimeout":"500"}})");
  TDBPool pool(false);
  // Each pass drops the link and connects again, so the parameters are applied repeatedly. A
  // warning written per connect would appear a second time in the log.
  for (int i = 0; i < 2; ++i) {
    TDB db(pool);
    db.Conn()->Disconnect();
    ASSERT_TRUE(db.TryConn());
  }
  const std::string text = log.Text();
  const size_t first = text.find("NoSuchOption");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("NoSuchOption", first + 1), std::string::npos);
  EXPECT_EQ(text.find("BusyTimeout"), std::string::npos);
}

// Both databases hold a table of the same name whose single row names its database, so Which()
// tells where a handle really points. Tests move now_ by hand and call Sweep() themselves, so a
// minute of idling costs no real time.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + dir_.path() +
                         R"(main.db"},"second":{"DriverID":"SQLite","Database":")" + dir_.path() +
                         R"(second.db"}})");
    // This handle ends with SetUp, so a test starts with one idle context already in the pool.
    TDB main(pool_);
    main.ExecSQL("create table which (name text)");
    main.ExecSQL("insert into which values ('main')");
    TDBI* second = main.use("second");
    second->ExecSQL("create table which (name text)");
    second->ExecSQL("insert into which values ('second')");
  }

  // A failed query comes back as a null data set; turning it into a text makes the comparison fail
  // instead of dereferencing null.
  static std::string Which(TDBItem& db) {
    const IDataSet rows = db.Query("select name from which");
    return rows ? rows->GetS("name") : "(failed)";
  }

  testing::TempDir dir_;
  TPoolTime now_ = TPoolTime() + std::chrono::hours(1);
  // The lambda reads now_ through this at the moment of the call, so a later change of now_
  // reaches the pool. now_ must stay declared above pool_, so that it is initialised first and
  // destroyed last.
  TDBPool pool_{false, [this] { return now_; }};
};

TEST_F(PoolTest, LiveHandlesHoldDifferentContextsThatAreReused) {
  TDBContext* first = nullptr;
  TDBContext* second = nullptr;
  {
    TDB a(pool_);
    TDB b(pool_);
    first = a.defdbitem();
    second = b.defdbitem();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->DbState(), 1);
  }
  // The pool still owns the context after its handle is gone, so the pointer can be read here. The
  // states seen in these tests are 0 for idle, 1 for lent and 2 for retired.
  EXPECT_EQ(first->DbState(), 0);
  TDB c(pool_);
  EXPECT_TRUE(c.defdbitem() == first || c.defdbitem() == second);
  EXPECT_EQ(pool_.Size(), 2u);
}

TEST_F(PoolTest, UseReachesTheNamedDatabaseAndBack) {
  // The optional lets the test give the context back with reset() and borrow again within one
  // scope.
  std::optional<TDB> db(std::in_place, pool_);
  EXPECT_EQ(Which(*db), "main");
  EXPECT_EQ(Which(*db->use("second")), "second");
  EXPECT_EQ(Which(*db), "main");  // the handle itself stays on the default database
  EXPECT_EQ(Which(*db->use("main")), "main");
  // The context goes back to the pool right after pointing at the second database, which the next
  // borrower must not inherit.
  db->use("second");
  TDBContext* context = db->defdbitem();
  db.reset();
  db.emplace(pool_);  // the same context, borrowed again, is on the default database
  ASSERT_EQ(db->defdbitem(), context);
  EXPECT_EQ(db->Conn(), context->GetFirstConn());
  EXPECT_EQ(Which(*db), "main");
}

TEST_F(PoolTest, UnknownDatabaseNameFailsCleanly) {
  testing::LogCapture log;
  TDB db(pool_);
  // An unknown name still yields an object that can be called: its connection and rows are null
  // and its affected count is 0, so chained calls need no null check on use() itself.
  TDBI* none = db.use("nosuch");
  EXPECT_EQ(none->Conn(), nullptr);
  EXPECT_EQ(none->Query("select 1"), nullptr);
  EXPECT_EQ(none->ExecSQL("select 1"), 0);
  EXPECT_NE(log.Text().find("nosuch数据库名称未配置"), std::string::npos);
}

TEST_F(PoolTest, RetiresAnIdleContextAfterAMinuteThenRemovesIt) {
  TDBContext* first = nullptr;
  TDBContext* second = nullptr;
  {
    TDB a(pool_);  // SetUp's context
    TDB b(pool_);  // a new one
    first = a.defdbitem();
    second = b.defdbitem();
  }
  ASSERT_EQ(pool_.Size(), 2u);
  // 59 seconds stay under the limit; the 2 added below make 61 and pass it.
  now_ += seconds(59);
  pool_.Sweep();
  EXPECT_EQ(first->DbState(), 0);
  EXPECT_EQ(second->DbState(), 0);

  now_ += seconds(2);
  pool_.Sweep();  // retires the first idle context of the walk
  // No handle is alive, so neither state can be 1 and a sum of 2 means one idle and one retired
  // context. One sweep therefore retires a single context, though both are overdue.
  ASSERT_EQ(first->DbState() + second->DbState(), 2);
  // The states are read before the sweep that removes the retired context, because its pointer
  // must not be used afterwards.
  TDBContext* kept = first->DbState() == 2 ? second : first;
  TDB busy(pool_);
  EXPECT_EQ(busy.defdbitem(), kept);  // a retired context is never handed out
  pool_.Sweep();                      // removes the retired one
  EXPECT_EQ(pool_.Size(), 1u);
}

TEST_F(PoolTest, ContextInUseIsNotRetiredAndTheLastOneStays) {
  {
    TDB held(pool_);
    TDB other(pool_);
    // Both contexts are past the minute, and two sweeps would suffice to retire and remove one, so
    // being lent is what protects them.
    now_ += seconds(120);
    pool_.Sweep();
    pool_.Sweep();
    EXPECT_EQ(pool_.Size(), 2u);
    EXPECT_EQ(held.defdbitem()->DbState(), 1);
  }
  // The clock has not moved since the handles closed, so the 120 seconds that passed while they
  // were lent count as age.
  pool_.Sweep();  // retire one
  pool_.Sweep();  // remove it
  EXPECT_EQ(pool_.Size(), 1u);
  now_ += seconds(600);
  pool_.Sweep();
  pool_.Sweep();
  EXPECT_EQ(pool_.Size(), 1u);
}

// A context is entered in in_use while its handle lives; an insert that finds it already there
// means two threads hold it at once. Borrowing happens outside seen_mutex, so the threads really
// compete for the pool.
TEST_F(PoolTest, ConcurrentBorrowersNeverShareAContext) {
  constexpr int kThreads = 6;
  std::atomic<int> overlaps{0};
  std::mutex seen_mutex;
  std::set<TDBContext*> in_use;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        TDB db(pool_);
        {
          const std::lock_guard<std::mutex> lock(seen_mutex);
          if (!in_use.insert(db.defdbitem()).second) ++overlaps;
        }
        // The entry must go while db still holds the context. Erased after the return, it could
        // still be there when another thread borrows the same context, and would count as a false
        // overlap.
        const std::lock_guard<std::mutex> lock(seen_mutex);
        in_use.erase(db.defdbitem());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // At most six handles live at once, and the context left by SetUp is idle and can be lent too,
  // so a seventh is not needed.
  EXPECT_LE(pool_.Size(), static_cast<size_t>(kThreads));
}

TEST(ServiceTest, QuotesAndHoldsItsOwnContext) {
  EXPECT_EQ(TService::Q("O'Brien"), "'O''Brien'");
  EXPECT_EQ(TService::Q(""), "''");
  EXPECT_EQ(TService::GetGUID().size(), 32u);

  testing::TempDir dir;
  testing::UseDBConfig(R"({"main":{"DriverID":"SQLite","Database":")" + dir.path() + R"(s.db"}})");
  TService first;
  TService second;
  ASSERT_NE(first.Db().defdbitem(), nullptr);
  EXPECT_NE(first.Db().defdbitem(), second.Db().defdbitem());
  ASSERT_NE(first.Db().Query("select 1 as one"), nullptr);
}

// With no database defined, a handle can still be built, and its calls report failure by their
// ordinary results: null, 0 or false, without an exception.
TEST(PoolWithoutDatabasesTest, HandlesFailCleanly) {
  testing::LogCapture log;
  testing::UseDBConfig("");
  TDBPool pool(false);
  TDB db(pool);
  EXPECT_EQ(db.Conn(), nullptr);
  EXPECT_EQ(db.Query("select 1"), nullptr);
  EXPECT_EQ(db.ExecSQL("select 1"), 0);
  EXPECT_EQ(db.Add("t"), nullptr);
  EXPECT_FALSE(db.DelByKey("t", "id", "1"));
  const std::string text = log.Text();
  EXPECT_NE(text.find("获取连接池异常"), std::string::npos);
  EXPECT_NE(text.find("数据库链接失败："), std::string::npos);
}

}  // namespace
}  // namespace quorlin
