/*
 * Checks sessions at two levels: the pool, which keeps an expiry text and a record text under each
 * id, and TSession, which links a request's cookie to one such entry. Pool tests build a pool of
 * their own, while the TSession tests go through the shared SessionPool(), emptied before each
 * test. Later tests replace the in-memory store with one that logs its calls, to fix how many
 * exchanges a request may cost.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/datetime.h"
#include "config/config.h"
#include "session/session.h"
#include "session/session_pool.h"
#include "support/http_fixture.h"
#include "unit/view/mvc_site.h"

namespace quorlin {
namespace {

using testing::TRequestFixture;
using namespace std::chrono_literals;

// Gives an expiry in the text form the pool stores. A negative offset makes a session that has
// already expired.
std::string ExpiryIn(std::chrono::seconds offset) {
  return DateTimeToText(Now() + offset);
}

TEST(SessionPool, DeleteSessionIsFalseOnlyWhenNoSessionIsKnown) {
  TSessionPool pool;
  // The result tells whether the pool held any session, not whether this id was found: the same
  // unknown id returns false here and true once a session exists.
  EXPECT_FALSE(pool.deleteSession("nobody"));
  pool.setTimeroutByKey("a", ExpiryIn(60s));
  pool.setValueByKey("a", "{}");
  EXPECT_TRUE(pool.deleteSession("nobody"));
  EXPECT_TRUE(pool.deleteSession("a"));
  EXPECT_EQ(pool.getValueByKey("a"), "");
  EXPECT_EQ(pool.Count(), 0u);
}

TEST(SessionPool, EditTimerOutChangesOnlyKnownSessions) {
  TSessionPool pool;
  // Editing an unknown id must not create it; only setTimeroutByKey does that.
  pool.editTimerOut("a", "2030-01-01 10:00:00");
  EXPECT_EQ(pool.getTimeroutByKey("a"), "");
  pool.setTimeroutByKey("a", "2030-01-01 10:00:00");
  pool.editTimerOut("a", "2031-01-01 10:00:00");
  EXPECT_EQ(pool.getTimeroutByKey("a"), "2031-01-01 10:00:00");
}

TEST(SessionPool, ListsSessionsNumberedFromZeroAndAppendsToTheList) {
  TSessionPool pool;
  // The line already present shows that getAllSession appends, and that an empty pool adds
  // nothing.
  std::vector<std::string> lines{"kept"};
  pool.getAllSession(lines);
  EXPECT_EQ(lines.size(), 1u);
  pool.setTimeroutByKey("A1", "2030-01-01 10:00:00");
  pool.setTimeroutByKey("B2", "2030-01-01 10:00:00");
  pool.getAllSession(lines);
  ASSERT_EQ(lines.size(), 3u);
  // The order of the sessions is not promised, so either number may stand with either id.
  // Comparing the first three characters, [0] and [1], then proves that the numbers differ.
  const std::regex form(R"(\[[01]\] KEY:(A1|B2) TimeOut:2030-01-01 10:00:00)");
  EXPECT_TRUE(std::regex_match(lines[1], form)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], form)) << lines[2];
  EXPECT_NE(lines[1].substr(0, 3), lines[2].substr(0, 3));
  pool.delAllSessioin();
  EXPECT_EQ(pool.Count(), 0u);
}

TEST(SessionPool, RemoveAllInMemoryDropsEverySessionAndCountsTheListedOnes) {
  TSessionPool pool;
  for (const char* id : {"A1", "B2", "C3"}) {
    pool.setTimeroutByKey(id, "2030-01-01 10:00:00");
    // Expiry and record are set by separate calls, so removal has to drop both; the loop below
    // checks that the record is gone too.
    pool.setValueByKey(id, R"({"user":"u"})");
  }
  EXPECT_EQ(pool.RemoveAll(), 3u);
  EXPECT_EQ(pool.Count(), 0u);
  for (const char* id : {"A1", "B2", "C3"}) EXPECT_EQ(pool.getValueByKey(id), "") << id;
  EXPECT_EQ(pool.RemoveAll(), 0u);
}

TEST(SessionPool, OneSweepRemovesEveryExpiredSessionAndKeepsTheRest) {
  TSessionPool pool;
  for (int i = 0; i < 10; ++i) {
    pool.setTimeroutByKey("old" + std::to_string(i), ExpiryIn(-5s));
    pool.setValueByKey("old" + std::to_string(i), R"({"a":"1"})");
  }
  pool.setTimeroutByKey("live", ExpiryIn(600s));
  // A blank expiry cannot be read as a time and does not count as expired, so this session
  // survives the sweep along with live.
  pool.setTimeroutByKey("blank", " ");
  EXPECT_EQ(pool.Sweep(Now()), 10u);
  EXPECT_EQ(pool.Count(), 2u);
  EXPECT_EQ(pool.getValueByKey("old3"), "");
  EXPECT_NE(pool.getTimeroutByKey("live"), "");
}

TEST(SessionPool, TheLimitRemovesTheSessionsThatExpireFirst) {
  // The limit is part of the shared configuration, so the test puts a large value back at its end.
  EditConfig([](TConfig& config) { config.session_limit = 200; });
  TSessionPool pool;
  // Expiries one second apart, in an order that is not the order of insertion.
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 have no common factor, so each offset from 0 to 199 occurs exactly once, in
    // scattered order: 0, 37, 74 and, for i = 6, 22. The key carries the offset, which makes s0
    // the first to expire.
    const int seconds = (i * 37) % 200;
    pool.setTimeroutByKey("s" + std::to_string(seconds),
                          ExpiryIn(std::chrono::seconds(600 + seconds)));
  }
  EXPECT_EQ(pool.Count(), 200u);
  // This is session 201, one over the limit, and it has the latest expiry, so it must not be among
  // those removed.
  pool.setTimeroutByKey("newest", ExpiryIn(3600s));
  // A hundredth of the limit and one more go at once, the earliest first.
  EXPECT_EQ(pool.Count(), 197u);
  // 201 sessions less the 197 left makes four removed: s0 to s3, which expire after 600 to 603
  // seconds. s4 is the first to survive.
  for (const char* gone : {"s0", "s1", "s2", "s3"})
    EXPECT_EQ(pool.getTimeroutByKey(gone), "") << gone;
  for (const char* kept : {"s4", "s199", "newest"})
    EXPECT_NE(pool.getTimeroutByKey(kept), "") << kept;
  EditConfig([](TConfig& config) { config.session_limit = 100000; });
}

TEST(SessionPool, TheSweepThreadRemovesExpiredSessions) {
  // The argument is the interval of the background sweep; nothing in this test calls Sweep itself.
  TSessionPool pool(20ms);
  pool.setTimeroutByKey("old", ExpiryIn(-1s));
  // Polls for up to two seconds and stops as soon as the pool is empty, so a slow machine gets
  // time without delaying a fast one.
  for (int i = 0; i < 200 && pool.Count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.Count(), 0u);
}

class SessionTest : public ::testing::Test {
 protected:
  // The pool is shared by the whole process, and sessions left by another test would spoil the
  // counts below.
  void SetUp() override { SessionPool().delAllSessioin(); }
  testing::TMvcSite site;
};

TEST_F(SessionTest, FirstVisitGetsANewIdInAnHttpOnlyCookieThirtyMinutesAhead) {
  TRequestFixture get("GET", "/");
  // Taken before the session is built, so that its expiry must lie between this moment and the
  // later Now(), each plus 30 minutes.
  const TDateTime before = Now();
  TSession session(get.request, get.response);
  EXPECT_TRUE(std::regex_match(session.getSessionID(), std::regex("[0-9A-F]{32}")));
  ASSERT_EQ(get.response.Cookies().size(), 1u);
  const TCookie& cookie = get.response.Cookies()[0];
  EXPECT_EQ(cookie.Name, "__guid_session");
  EXPECT_EQ(cookie.Value, session.getSessionID());
  EXPECT_EQ(cookie.Path, "/");
  EXPECT_TRUE(cookie.HttpOnly);
  EXPECT_EQ(cookie.SameSite, "Lax");
  ASSERT_TRUE(cookie.Expires.has_value());
  EXPECT_GE(*cookie.Expires, before + 30min);
  EXPECT_LE(*cookie.Expires, Now() + 30min);
  // Nothing is kept until the visitor stores something.
  EXPECT_EQ(SessionPool().Count(), 0u);
  // The first write creates the pool entry, with the same expiry as the cookie, so that both end
  // together.
  session.setValue("a", "1");
  EXPECT_EQ(SessionPool().getTimeroutByKey(session.getSessionID()),
            DateTimeToText(*cookie.Expires));
}

// Has the issued form, 32 upper-case hexadecimal digits, without having been issued by the pool.
constexpr std::string_view kWellFormedId = "0123456789ABCDEF0123456789ABCDEF";

TEST_F(SessionTest, AnUnknownIdOfTheIssuedFormIsKeptWithAnEmptyRecord) {
  TRequestFixture get("GET", "/",
                      {{"Cookie", "other=1; __guid_session=" + std::string(kWellFormedId)}});
  const TSession session(get.request, get.response);
  // The form alone decides whether a presented id is kept. Reading from it gives empty values and
  // still creates no entry.
  EXPECT_EQ(session.getSessionID(), kWellFormedId);
  EXPECT_EQ(session.getValue("user"), "");
  EXPECT_EQ(SessionPool().Count(), 0u);
}

TEST_F(SessionTest, AnIdNotOfTheIssuedFormIsReplaced) {
  // All but the last row break a single rule of the form, so each check is seen to work by itself.
  const std::string cases[] = {
      "ABC",                                // too short
      "0123456789abcdef0123456789abcdef",   // lower case
      "0123456789ABCDEF0123456789ABCDEF0",  // too long
      "0123456789ABCDEF0123456789ABCDEG",   // not hexadecimal
      "CHOSEN",
  };
  for (const std::string& presented : cases) {
    TRequestFixture get("GET", "/", {{"Cookie", "__guid_session=" + presented}});
    const TSession session(get.request, get.response);
    EXPECT_NE(session.getSessionID(), presented);
    EXPECT_TRUE(IsIssuedSessionIdForm(session.getSessionID())) << session.getSessionID();
    // The rejected id must leave no entry behind, and the response must carry the new id in its
    // place.
    EXPECT_EQ(SessionPool().getTimeroutByKey(presented), "") << presented;
    EXPECT_EQ(get.response.Cookies().at(0).Value, session.getSessionID());
  }
}

TEST_F(SessionTest, RenewMovesTheRecordToANewIdAndForgetsTheOld) {
  TRequestFixture get("GET", "/", {{"Cookie", "__guid_session=" + std::string(kWellFormedId)}});
  TSession session(get.request, get.response);
  // Puts something in the record before renewing, so that the move can be seen under the new id.
  session.setValue("vcode", "AB12");
  session.Renew();
  const std::string renewed = session.getSessionID();
  EXPECT_NE(renewed, kWellFormedId);
  EXPECT_TRUE(IsIssuedSessionIdForm(renewed));
  EXPECT_EQ(session.getValue("vcode"), "AB12");
  // The first cookie of the response already holds the new id, so the browser does not go on
  // sending the old one.
  EXPECT_EQ(get.response.Cookies().at(0).Value, renewed);
  EXPECT_NE(SessionPool().getTimeroutByKey(renewed), "");
  EXPECT_EQ(SessionPool().getTimeroutByKey(std::string(kWellFormedId)), "");
  EXPECT_EQ(SessionPool().getValueByKey(std::string(kWellFormedId)), "");

  // The old id now starts an empty session.
  TRequestFixture again("GET", "/", {{"Cookie", "__guid_session=" + std::string(kWellFormedId)}});
  const TSession old(again.request, again.response);
  EXPECT_EQ(old.getValue("vcode"), "");
}

TEST_F(SessionTest, ValuesAndObjectsKeepTheirRecordForm) {
  TRequestFixture get("GET", "/");
  TSession session(get.request, get.response);
  session.setValue("a", "1");
  session.setValue("b", "中");
  session.setValue("a", "2");  // a replaced member moves to the end
  // The record text escapes characters outside ASCII, and getValue turns them back. The second
  // write of a removed it from the front and appended it after b.
  EXPECT_EQ(session.text(), R"({"b":"\u4E2D","a":"2"})");
  EXPECT_EQ(session.getValue("b"), "中");
  // A member that holds plain text is not an object, so getJson gives null, while getValue on an
  // object gives its JSON text.
  EXPECT_EQ(session.getJson("a"), nullptr);

  session.setJson("user", NewJObject(R"({"name":"x"})"));
  EXPECT_EQ(session.getValue("user"), R"({"name":"x"})");
  const IJObject copy = session.getJson("user");
  ASSERT_NE(copy, nullptr);
  // getJson hands out a copy. Changing it leaves the record alone; a change has to be stored again
  // with setJson.
  copy->SetS("name", "changed");
  EXPECT_EQ(session.getJson("user")->GetS("name"), "x");

  session.remove("a");
  session.remove("absent");
  EXPECT_EQ(session.text(), R"({"b":"\u4E2D","user":{"name":"x"}})");
}

TEST_F(SessionTest, RemoveAllEmptiesTheRecordButKeepsTheSessionListed) {
  TRequestFixture get("GET", "/");
  TSession session(get.request, get.response);
  session.setValue("a", "1");
  // Only the members go. The entry stays in the pool, unlike after deleteSession, so the id is
  // still listed.
  session.removeAll();
  EXPECT_EQ(session.getValue("a"), "");
  std::vector<std::string> lines;
  SessionPool().getAllSession(lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(session.getSessionID()), std::string::npos);
}

TEST_F(SessionTest, ARecordThatIsNotAnObjectReadsEmptyAndRefusesWrites) {
  TRequestFixture get("GET", "/", {{"Cookie", "__guid_session=" + std::string(kWellFormedId)}});
  TSession session(get.request, get.response);
  // Set after the session was built, yet still seen by it: the record is read on first use and not
  // in the constructor.
  SessionPool().setValueByKey(std::string(kWellFormedId), "[1,2]");
  EXPECT_EQ(session.getValue("a"), "");
  EXPECT_EQ(session.getJson("a"), nullptr);
  // A write throws here, because replacing the array with a new object would silently lose what
  // was stored.
  EXPECT_THROW(session.setValue("a", "1"), std::exception);
}

TEST_F(SessionTest, WithSessionsOffNothingIsWrittenOrShared) {
  EditConfig([&](TConfig& config) { config.session_start = false; });
  TRequestFixture first("GET", "/");
  TSession one(first.request, first.response);
  EXPECT_EQ(one.getSessionID(), "");
  EXPECT_TRUE(first.response.Cookies().empty());
  // The write is accepted without an error but reaches no pool. Both visitors have the empty id,
  // so a record kept under it would be shared between them.
  one.setValue("secret", "1");
  TRequestFixture second("GET", "/");
  const TSession two(second.request, second.response);
  EXPECT_EQ(two.getValue("secret"), "");
  EXPECT_EQ(SessionPool().Count(), 0u);
}

// A shared store (Redis) that notes each exchange a request has with it.
class TNotingRecords : public TSessionRecords {
 public:
  std::string Read(const std::string& id) override { return Note("Read", id); }
  bool Write(const std::string& id, const std::string& text) override {
    Note("Write", id);
    records_[id] = text;
    return true;
  }
  // Forwards to Delete, so the log shows Delete for either call and a test cannot tell them apart.
  void Clear(const std::string& id) override { Delete(id); }
  void Delete(const std::string& id) override {
    Note("Delete", id);
    records_.erase(id);
  }
  void Touch(const std::string& id, int /*minutes*/) override { Note("Touch", id); }
  std::string ReadAndTouch(const std::string& id, int /*minutes*/) override {
    return Note("ReadAndTouch", id);
  }
  size_t DeleteAll() override { return 0; }

  std::vector<std::string> exchanges;

 private:
  // Logs the call and returns the text held for the id, or an empty string if there is none. The
  // reading methods pass that result on; the others use only the logging.
  std::string Note(const std::string& what, const std::string& id) {
    exchanges.push_back(what);
    const auto found = records_.find(id);
    return found != records_.end() ? found->second : std::string();
  }
  std::map<std::string, std::string> records_;
};

// Each exchange with a shared store is a round trip: a request reads the
// record once, renewing its time to live with that read, and writes each
// change through; one that neither reads nor writes only renews.
TEST_F(SessionTest, ARequestReadsASharedRecordOnceAndWritesEachChangeThrough) {
  struct TCase {
    std::string name;
    std::function<void(TSession&)> request;
    std::vector<std::string> exchanges;
    std::string value_after;  // of member "n" in the next request
  };
  const TCase cases[] = {
      {"no use", [](TSession&) {}, {"Touch"}, "1"},
      {"reads",
       [](TSession& s) {
         // Three reads cost one exchange: the first fetches the record, and the later ones, even
         // for an absent member, use the copy the session holds.
         EXPECT_EQ(s.getValue("n"), "1");
         EXPECT_EQ(s.getJson("absent"), nullptr);
         EXPECT_EQ(s.getValue("n"), "1");
       },
       {"ReadAndTouch"},
       "1"},
      {"read, then write",
       [](TSession& s) {
         // Turns the seeded 1 into 2. The value is already held, so the write needs no second
         // read.
         s.setValue("n", std::to_string(std::stoi(s.getValue("n")) + 1));
         EXPECT_EQ(s.getValue("n"), "2") << "the request sees its own write";
       },
       {"ReadAndTouch", "Write"},
       "2"},
      {"two writes",
       [](TSession& s) {
         // Changing one member needs the rest of the record, hence the read before the first
         // write. Removing an absent member changes nothing and causes no third write.
         s.setValue("n", "5");
         s.setJson("user", NewJObject(R"({"id":"1"})"));
         s.remove("absent");
       },
       {"ReadAndTouch", "Write", "Write"},
       "5"},
      {"emptied",
       [](TSession& s) {
         // Emptying needs no earlier read, and the value asked for afterwards is known to be empty
         // without going back to the store.
         s.removeAll();
         EXPECT_EQ(s.getValue("n"), "");
       },
       {"Delete"},
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = std::make_shared<TNotingRecords>();
    EditConfig([&](TConfig& config) { config.SessionToRedis = true; });
    SessionPool().SetRedisRecords(records);
    const std::string id(kWellFormedId);
    records->Write(id, R"({"n":"1"})");
    // Drops the Write logged by the seeding line above, so that only the request's own exchanges
    // are compared.
    records->exchanges.clear();
    {
      TRequestFixture get("GET", "/", {{"Cookie", "__guid_session=" + id}});
      // The inner scope ends the session before the log is checked, because only at the end of a
      // request is it known that nothing was used and a lone Touch is due.
      TSession session(get.request, get.response);
      c.request(session);
    }
    EXPECT_EQ(records->exchanges, c.exchanges);
    TRequestFixture next("GET", "/", {{"Cookie", "__guid_session=" + id}});
    // A second session reads from the store, which proves that the changes got there and were not
    // just visible to the first.
    EXPECT_EQ(TSession(next.request, next.response).getValue("n"), c.value_after);
    // Detaches the store and turns the mode off again, so later tests go back to sessions in
    // memory.
    SessionPool().SetRedisRecords(nullptr);
    EditConfig([&](TConfig& config) { config.SessionToRedis = false; });
  }
}

TEST_F(SessionTest, RedisModeWithoutARedisStoreFails) {
  EditConfig([&](TConfig& config) { config.SessionToRedis = true; });
  TRequestFixture get("GET", "/");
  // The constructor itself fails, so a missing store shows at once instead of sessions quietly
  // falling back to memory.
  EXPECT_THROW(TSession(get.request, get.response), std::runtime_error);
  EditConfig([&](TConfig& config) { config.SessionToRedis = false; });
}

}  // namespace
}  // namespace quorlin
