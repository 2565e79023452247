// The back-office services and --init-db, run alike on SQLite, PostgreSQL,
// MariaDB and Firebird (the servers are skipped when scripts/test-services.sh
// has not described them): sign-in and registration, the menu trees and their editing,
// the role tree, workers, models, factories and devices, and request text that
// holds quotes, backslashes, wildcards and SQL words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "backoffice/base_service.h"
#include "backoffice/init_db.h"
#include "backoffice/password.h"
#include "backoffice/service_map.h"
#include "backoffice/signed_in_users.h"
#include "db/migrations.h"
#include "route/refusal.h"
#include "unit/db/db_fixture.h"

namespace quorlin {
namespace {

using backoffice::FieldText;
using testing::Backend;

// The order counts: snapshots of the tables are matched by position, and the --init-db test takes
// the first one for tb_users. The migration and rights tables are not listed because DropTables
// names them itself.
constexpr const char* kTables[] = {"tb_users",  "dict_role", "dict_menu",  "dict_vxmenu",
                                   "dict_icon", "tb_model",  "tb_factory", "tb_device"};

// The middle part of a migration's file name, as in 0001_backoffice.sqlite.sql. MariaDB runs as
// kMySQL and takes the mysql scripts.
std::string SchemaDialect(Backend backend) {
  switch (backend) {
    case Backend::kSQLite:
      return "sqlite";
    case Backend::kPostgreSQL:
      return "postgresql";
    case Backend::kMySQL:
      return "mysql";
    case Backend::kFirebird:
      return "firebird";
    default:
      return {};
  }
}

// Without QUORLIN_SOURCE_DIR the tests must be started from the top of the source tree. The final
// slash is needed, since callers append the rest of the path directly.
std::string SiteDir() {
  const char* source = std::getenv("QUORLIN_SOURCE_DIR");
  return std::string(source ? source : ".") + "/site/";
}

// Values are all set as text, ids and page numbers included, so the services have to convert them
// as they would request parameters.
IJObject Map(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  IJObject map = NewJObject();
  for (const auto& [name, value] : members) map->SetS(name, value);
  return map;
}

// "A[A1,A2];B[B1]": the menu names of a menu tree, for comparing shapes.
std::string Outline(const std::string& tree_json) {
  TJsonValue tree;
  // A reply that is not an array comes back inside the result, so that a failed comparison shows
  // it. An empty array gives an empty outline, which is something else.
  if (!ParseJson(tree_json, tree) || !tree.IsArray()) return "not a JSON array: " + tree_json;
  std::string out;
  for (const TJsonValue& top : tree.items()) {
    if (!out.empty()) out += ';';
    out += top.Find("menuname")->text() + "[";
    const TJsonValue* submenu = top.Find("submenu");
    // A missing submenu is told apart from an empty one, which would give C[].
    if (submenu == nullptr) return "no submenu in " + tree_json;
    for (size_t i = 0; i < submenu->items().size(); ++i) {
      if (i > 0) out += ',';
      out += submenu->items()[i].Find("menuname")->text();
    }
    out += ']';
  }
  return out;
}

// The urls of the children in a menu tree, in tree order.
std::vector<std::string> ChildUrls(const std::string& tree_json) {
  TJsonValue tree;
  std::vector<std::string> urls;
  if (!ParseJson(tree_json, tree) || !tree.IsArray()) return urls;
  // Children of all top entries go into one list: A[A2,A1];B[B1] gives /A2, /A1, /B1.
  for (const TJsonValue& top : tree.items()) {
    for (const TJsonValue& child : top.Find("submenu")->items()) {
      urls.push_back(child.Find("url")->text());
    }
  }
  return urls;
}

// Every connection of the process-wide pool is dropped, so that the next use
// reconnects to the definition registered for this case's backend.
void DisconnectPooled() {
  // Holding as many TDB objects at once as the pool lists makes each of them take a connection of
  // its own. Taking and releasing them one by one could hand out the same connection again and
  // again and leave the others linked to the previous backend.
  std::vector<std::unique_ptr<TDB>> held;
  const size_t listed = DBPool().Size();
  for (size_t i = 0; i < listed; ++i) held.push_back(std::make_unique<TDB>());
  for (const auto& db : held) {
    // A pooled object may have no link yet, and then there is nothing to drop.
    if (db->Conn() != nullptr) db->Conn()->Disconnect();
  }
}

// The services use the process-wide pool, so only the definition comes from
// the shared suite.
class BackOfficeTest : public testing::BackendSuite {
 protected:
  void SetUp() override {
    // The SQLite file skips the disk flushes a test does not need.
    UseBackend(GetParam() == Backend::kSQLite ? R"({"DriverID":"SQLite","Database":")" +
                                                    dir_.path() + R"(test.db","Synchronous":"OFF"})"
                                              : std::string());
    // A skip inside UseBackend returns only from that function, so SetUp has to stop by itself;
    // otherwise it would go on without a database.
    if (IsSkipped()) return;
    DisconnectPooled();
    EditConfig([&](TConfig& config) { config.BasePath = SiteDir(); });
    EditConfig([&](TConfig& config) { config.BackOffice.InitialPassword = "Initial-pw-42"; });
    // A key of the operator's, so that --init-db leaves config.json alone.
    EditConfig([&](TConfig& config) { config.BackOffice.TokenKey = std::string(64, 'k'); });
    conn_ = NewConn();
    ASSERT_TRUE(Db().TryConn());
    ResetTables();
  }

  // Empty tables made by the schema script (its first rows left out), in one
  // transaction where the database allows it (Firebird wants each table
  // dropped and made in a transaction of its own).
  void ResetTables() {
    const bool one_transaction = GetParam() != Backend::kFirebird;
    if (one_transaction) Db().StartTransaction();
    // A run that was cut short may have left its tables behind, so they are dropped before they
    // are made; tables that do not exist are passed over.
    DropTables();
    for (const std::string& statement : SplitSqlScript(SchemaScript("0001_backoffice"))) {
      // The insert statements of the script are left out, so each case starts from empty tables
      // and the first row gets id 1. Several cases write such ids out, for example the role tree
      // with ids 1 to 4.
      if (statement.starts_with("create")) Run(statement);
    }
    // The generation every change of users, roles and menus raises, with its row.
    for (const std::string& statement : SplitSqlScript(SchemaScript("0002_rights_generation"))) {
      Run(statement);
    }
    if (one_transaction) Db().Commit();
  }

  void TearDown() override {
    // conn_ is still empty when SetUp skipped the case, and a server that cannot be reached any
    // more has nothing to tidy up.
    if (conn_ && Db().TryConn()) {
      const bool one_transaction = GetParam() != Backend::kFirebird;
      if (one_transaction) Db().StartTransaction();
      DropTables();
      if (one_transaction) Db().Commit();
    }
    BackendSuite::TearDown();
  }

  TDB& Db() { return conn_->DB(); }

  std::string SchemaScript(const std::string& migration) const {
    // A script that cannot be opened reads as empty text and fails nothing here; the case fails
    // later, when it uses a table that was never made.
    std::ifstream in(SiteDir() + "sql/migrations/" + migration + "." + SchemaDialect(GetParam()) +
                     ".sql");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // With the migration records, so that --init-db makes the tables again.
  void DropTables() {
    for (const char* table : kTables) Run(testing::DropTableIfExists(GetParam(), table));
    Run(testing::DropTableIfExists(GetParam(), std::string(kRightsGenerationTable)));
    Run(testing::DropTableIfExists(GetParam(), std::string(kMigrationTable)));
  }

  // Runs a statement straight on the link; a failure fails the case.
  void Run(const std::string& sql) { Db().Conn()->ExecSQL(sql); }

  // The query has to name its one column v, since the value is looked up under that name.
  std::string Scalar(const std::string& sql) { return FieldText(Db().Query(sql), "v"); }
  int Count(const std::string& table) {
    // stoi throws on text that is no number, so an empty answer ends the case instead of counting
    // as zero rows.
    return std::stoi(Scalar("select count(*) as v from " + table));
  }
  std::string LastId(const std::string& table) {
    // Names the newest row as long as ids rise and nothing else writes to the table, so it has to
    // be read right after the insert. The id stays text, ready to be put into the next statement.
    return Scalar("select max(id) as v from " + table);
  }

  // Every row of `table` but `skipped_id`, as JSON, for "nothing else changed".
  std::string Rows(const std::string& table, const std::string& skipped_id = "") {
    ISQL sql = NewSQL(table);
    sql->AndNe("id", skipped_id);
    // Databases promise no order of their own, and two readings are compared as text, so the rows
    // must be sorted.
    sql->Order("id");
    const IDataSet rows = Db().Find(sql);
    return rows ? rows->toJSONArray() : "query failed";
  }

  std::string AddUser(const std::string& name, const std::string& pwd, const std::string& roleid,
                      const std::string& phone = "", const std::string& idcard = "") {
    // Writes past the services: the password is stored exactly as given, plain text included, and
    // no check for taken names runs. The role id goes in without quotes and must be a number.
    Run("insert into tb_users (username, pwd, realname, roleid, phone, idcard) values (" +
        QuotedSQL(name) + "," + QuotedSQL(pwd) + "," + QuotedSQL(name + " real") + "," + roleid +
        "," + QuotedSQL(phone) + "," + QuotedSQL(idcard) + ")");
    return LastId("tb_users");
  }
  std::string AddRole(const std::string& name, const std::string& pid,
                      const std::string& menus = "") {
    // A pid of 0 makes a top role. The lists vxmenus and model start empty, and cases that need
    // them set them with an update.
    Run("insert into dict_role (rolename, pid, menus, vxmenus, model) values (" + QuotedSQL(name) +
        "," + pid + "," + QuotedSQL(menus) + ",'','')");
    return LastId("dict_role");
  }
  std::string AddMenu(const std::string& table, const std::string& name, const std::string& pid,
                      int sno) {
    // The url is made from the name, so entry A2 gets /A2, which is what ChildUrls is compared
    // with.
    Run("insert into " + table + " (menuname, url, pid, ico, sno) values (" + QuotedSQL(name) +
        ",'/" + name + "'," + pid + ",'i'," + std::to_string(sno) + ")");
    return LastId(table);
  }
  std::string AddFactory(const std::string& name, const std::string& phone) {
    Run("insert into tb_factory (name, phone) values (" + QuotedSQL(name) + "," + QuotedSQL(phone) +
        ")");
    return LastId("tb_factory");
  }

  // Top entries A (sno 1), B (2) and the childless C (3); A's children A2 (sno
  // 4) and A1 (5) listed in that order, B's child B1 (6).
  struct TMenuFixture {
    // The ids as text. On a fresh table they are a 1, b 2, c 3, a2 4, a1 5 and b1 6, so A2 comes
    // before A1 both by id and by sno, against the order of the names.
    std::string a, b, c, a1, a2, b1;
  };
  TMenuFixture AddMenuTree(const std::string& table) {
    TMenuFixture m;
    m.a = AddMenu(table, "A", "0", 1);
    m.b = AddMenu(table, "B", "0", 2);
    m.c = AddMenu(table, "C", "0", 3);
    m.a2 = AddMenu(table, "A2", m.a, 4);
    m.a1 = AddMenu(table, "A1", m.a, 5);
    m.b1 = AddMenu(table, "B1", m.b, 6);
    return m;
  }

  TServiceMap service_;
  // Stays empty until SetUp is past its skip, which is how TearDown knows whether there are tables
  // to drop.
  IConn conn_;
};

// ---- Users

TEST_P(BackOfficeTest, LoginAcceptsOnlyTheStoredPassword) {
  AddUser("alice", MakePasswordVerifier("Secret1"), "0");
  AddUser("bob", "Plain1", "0");  // kept from before verifiers existed
  struct Case {
    const char* username;
    const char* pwd;
    const char* found;  // username of the row found, "" for none
  };
  const Case cases[] = {
      {"alice", "Secret1", "alice"}, {"alice", "secret1", ""}, {"alice", "", ""},
      {"", "Secret1", ""},           {"bob", "Plain1", "bob"}, {"bob", "plain1", ""},
      {"bob", "Plain1 ", ""},        {"carol", "Secret1", ""},
  };
  for (const Case& c : cases) {
    const IDataSet user = service_.Users.Login(Map({{"username", c.username}, {"pwd", c.pwd}}));
    // A refused sign-in is an empty data set and not null, so the row count alone tells the two
    // outcomes apart.
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->isEmpty() ? "" : user->GetS("username"), c.found)
        << c.username << " / " << c.pwd;
  }
}

TEST_P(BackOfficeTest, RegStoresAVerifierAndRefusesATakenName) {
  const TResData added =
      service_.Users.Reg(Map({{"username", "dave"}, {"pwd", "Pw-42-long"}, {"realname", "Dave"}}));
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.message, "注册成功");
  const IDataSet row = Db().Query("select * from tb_users where username='dave'");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(IsPasswordVerifier(row->GetS("pwd")));
  // The request named neither userstate nor uptime; Reg fills both in.
  EXPECT_EQ(row->GetS("userstate"), "sys");
  EXPECT_FALSE(FieldText(row, "uptime").empty());
  EXPECT_FALSE(service_.Users.Login(Map({{"username", "dave"}, {"pwd", "Pw-42-long"}}))->isEmpty());

  // Names are compared as some databases compare them: letter case and
  // blanks around them do not make another name.
  for (const char* name : {"dave", "DAVE", " Dave  "}) {
    const TResData refused = service_.Users.Reg(Map({{"username", name}, {"pwd", "long-enough"}}));
    // A name that is taken or blank is answered with code -1 and a message, whereas a value that
    // does not fit its column raises TRefusal.
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.message, "用户名已存在") << name;
  }
  for (const char* name : {"", "   "}) {
    const TResData refused = service_.Users.Reg(Map({{"username", name}, {"pwd", "long-enough"}}));
    EXPECT_EQ(refused.message, "用户名不能为空") << "'" << name << "'";
  }
  // Only dave is there: none of the five refused names left a row.
  EXPECT_EQ(Count("tb_users"), 1);
  // A new name is stored without the blanks around it.
  EXPECT_EQ(service_.Users.Reg(Map({{"username", " eve "}, {"pwd", "long-enough"}})).code, 0);
  EXPECT_EQ(Db().Query("select * from tb_users where username='eve'")->isEmpty(), false);
}

TEST_P(BackOfficeTest, ValuesThatDoNotFitTheirColumnAreRefusedBeforeAnyWrite) {
  // The length is needed: built from the literal alone, the string would end at the zero byte and
  // hold just the letter a.
  const std::string nul("a\0b", 3);
  // The lengths are one above their limits: 51 for 50 characters, 21 for 20, 201 for 200, 501 for
  // 500 and 2001 for 2000. The other values hold a control character or are not a number.
  const struct {
    const char* name;
    std::function<void()> save;
    const char* message;
  } cases[] = {
      {"long user name",
       [&] {
         service_.Users.Reg(Map({{"username", std::string(51, 'u')}, {"pwd", "long-enough"}}));
       },
       "用户名不能超过50个字符"},
      {"NUL in a user name",
       [&] {
         service_.Users.Reg(Map({{"username", nul}, {"pwd", "long-enough"}}));
       },
       "用户名不能包含控制字符"},
      {"line break in a real name",
       [&] {
         service_.Worker.save(Map({{"id", ""}, {"username", "w"}, {"realname", "a\nb"}}));
       },
       "姓名不能包含控制字符"},
      {"long phone",
       [&] {
         service_.Worker.save(
             Map({{"id", ""}, {"username", "w"}, {"phone", std::string(21, '1')}}));
       },
       "手机号不能超过20个字符"},
      {"role id not a number",
       [&] {
         // The text begins with a digit, so a conversion that stopped at the first other character
         // would take it for role 1.
         service_.Worker.save(Map({{"id", ""}, {"username", "w"}, {"roleid", "1 or 1=1"}}));
       },
       "角色必须是整数"},
      {"key not a number",
       [&] {
         // The message speaks of control characters and not of a number, so that check comes
         // first.
         service_.Worker.save(Map({{"id", nul}, {"username", "w"}}));
       },
       "编号不能包含控制字符"},
      {"long memo, counted in characters",
       [&] {
         service_.Model.save(Map({{"id", ""}, {"name", "m"}, {"memo", std::string(501, 'x')}}));
       },
       "业务描述不能超过500个字符"},
      {"long factory address",
       [&] {
         service_.Device.savefactory(
             Map({{"id", ""}, {"name", "f"}, {"address", std::string(201, 'a')}}));
       },
       "地址不能超过200个字符"},
      {"NUL in a device name",
       [&] {
         service_.Device.save(Map({{"ID", ""}, {"FactoryID", "1"}, {"devicename", nul}}));
       },
       "设备名称不能包含控制字符"},
      {"long role name",
       [&] {
         service_.Role.add(Map({{"rolename", std::string(51, 'r')}}));
       },
       "角色名称不能超过50个字符"},
      {"long menu name",
       [&] {
         service_.Menu.save(Map({{"id", "0"}, {"menuname", std::string(51, 'm')}, {"url", "/x"}}));
       },
       "菜单名称不能超过50个字符"},
      {"long menu list", [&] { service_.Role.savemenurole("1", std::string(2001, '1'), "", ""); },
       "菜单权限不能超过2000个字符"},
  };
  for (const auto& c : cases) {
    try {
      c.save();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const TRefusal& refusal) {
      EXPECT_EQ(refusal.Status(), 400) << c.name;
      EXPECT_STREQ(refusal.what(), c.message) << c.name;
    }
  }
  // One look after all the cases is enough: the tables started empty, and a row written by any of
  // them would still be there.
  for (const char* table :
       {"tb_users", "tb_model", "tb_factory", "tb_device", "dict_role", "dict_menu"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
  // Characters, not bytes; free text keeps its line breaks; limits are inclusive.
  const std::string fifty(50, 'n');
  EXPECT_EQ(service_.Users.Reg(Map({{"username", fifty}, {"pwd", "long-enough"}})).code, 0);
  // The sign takes three bytes in UTF-8, so the memo has 500 characters in 1500 bytes and a limit
  // counted in bytes would refuse it.
  const std::string chinese_memo = [] {
    std::string memo;
    for (int i = 0; i < 500; ++i) memo += "备";
    return memo;
  }();
  EXPECT_EQ(service_.Model.save(Map({{"id", ""}, {"name", "m"}, {"memo", chinese_memo}})).code, 0);
  EXPECT_EQ(
      service_.Model.save(Map({{"id", ""}, {"name", "m2"}, {"memo", "line 1\r\n\tline 2"}})).code,
      0);
}

TEST_P(BackOfficeTest, RegRefusesAPasswordOfFewerThanEightCharacters) {
  const struct {
    const char* pwd;
    bool accepted;
  } cases[] = {
      {"", false},
      {"1234567", false},
      {"密码密码密码密", false},  // seven characters in 21 bytes
      {"12345678", true},
      {"密码密码密码密码", true},
  };
  // A new name for each case, so that a refusal can only come from the password and not from a
  // name taken by an earlier case.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "reg" + std::to_string(n++);
    const TResData answer = service_.Users.Reg(Map({{"username", name}, {"pwd", c.pwd}}));
    if (c.accepted) {
      EXPECT_EQ(answer.code, 0) << c.pwd;
    } else {
      EXPECT_EQ(answer.code, -1) << c.pwd;
      EXPECT_EQ(answer.message, "密码长度不能少于8位") << c.pwd;
      // The answer alone does not prove the order of steps; the missing row shows that the
      // password was checked before the insert.
      EXPECT_TRUE(Db().Query("select * from tb_users where username=" + QuotedSQL(name))->isEmpty())
          << c.pwd;
    }
  }
}

TEST_P(BackOfficeTest, NoPasswordOrVerifierReachesTheLog) {
  testing::LogCapture log;
  // Logged statements are the likeliest place for the values to appear, so logging is on for all
  // three writes and reads. The switch is process-wide and is turned off again before the checks.
  EditConfig([&](TConfig& config) { config.show_sql = true; });
  const std::string typed = "Typed-Pw-9931";
  service_.Users.Reg(Map({{"username", "erin"}, {"pwd", typed}}));
  service_.Users.Login(Map({{"username", "erin"}, {"pwd", typed}}));
  service_.Worker.save(
      Map({{"id", ""}, {"username", "frank"}, {"phone", "1"}, {"idcard", "1"}, {"pwd", typed}}));
  EditConfig([&](TConfig& config) { config.show_sql = false; });
  const std::string text = log.Text();
  // Without this the two checks below would also pass on an empty log.
  EXPECT_NE(text.find("tb_users"), std::string::npos);  // statements were logged
  EXPECT_EQ(text.find(typed), std::string::npos);
  EXPECT_EQ(text.find("$argon2"), std::string::npos);
}

TEST_P(BackOfficeTest, RefusedWriteIsLoggedInOneLineWithoutItsValues) {
  // A rule the service does not check, so that the second write reaches the
  // database and is refused there, with a message that may quote the row.
  Run("create unique index tb_users_realname on tb_users (realname)");
  // The two workers differ in user name, phone and ID card, which the service checks itself, and
  // share only the real name. So nothing but the index can refuse the second one.
  const auto save = [this](const std::string& name) {
    return service_.Worker.save(Map({{"id", ""},
                                     {"username", name},
                                     {"phone", name},
                                     {"idcard", name},
                                     {"realname", "Secret Realname"}}));
  };
  EXPECT_EQ(save("w1").code, 0);
  // Started after the first save, so the text holds only what the refused write logged.
  testing::LogCapture log;
  EXPECT_EQ(save("w2").message, "保存失败");
  const std::string text = log.Text();
  const size_t line = text.find("保存用户失败:");
  ASSERT_NE(line, std::string::npos);
  // The search goes on one place after the first hit, so a second message for the same failure
  // would be found.
  EXPECT_EQ(text.find("保存用户失败:", line + 1), std::string::npos);
  EXPECT_EQ(text.find("Secret Realname"), std::string::npos);
}

// ---- Menus

TEST_P(BackOfficeTest, MenuTreeShowsTheChildrenTheRoleAllows) {
  const TMenuFixture m = AddMenuTree("dict_menu");
  // On fresh tables this list reads "5, x,6". The blank and the entry that is no number have to be
  // passed over without losing the ids on either side.
  const std::string some = AddRole("some", "0", m.a1 + ", x," + m.b1);
  const std::string none = AddRole("none", "0", "");
  const std::string with_some = AddUser("u1", "p", some);
  const std::string with_none = AddUser("u2", "p", none);
  struct Case {
    std::string userid;
    std::string outline;
  };
  // User 0 sees the tree without having a row in tb_users, while an unknown or empty id sees
  // nothing. A parent is shown as soon as one of its children is allowed: the role lists A1 and B1
  // but neither A nor B.
  const Case cases[] = {
      {"0", "A[A2,A1];B[B1]"},  // every child, by sno; C has none and is left out
      {with_some, "A[A1];B[B1]"}, {with_none, ""}, {"9999", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outline(service_.Menu.getmenu(c.userid)), c.outline) << "userid " << c.userid;
  }
  // An outline cannot show how an empty tree is written, so the reply itself is compared once.
  EXPECT_EQ(service_.Menu.getmenu(with_none), "[]");

  // Children are whole row objects.
  EXPECT_EQ(ChildUrls(service_.Menu.getmenu("0")), (std::vector<std::string>{"/A2", "/A1", "/B1"}));
}

TEST_P(BackOfficeTest, VXMenuTrees) {
  const TMenuFixture m = AddMenuTree("dict_vxmenu");
  const std::string role = AddRole("vx", "0");
  // The vx entries have a permission list apart from menus, which AddRole leaves empty.
  Run("update dict_role set vxmenus=" + QuotedSQL(m.b1) + " where id=" + role);
  const std::string user = AddUser("u", "p", role);

  // vxMenu.getmenu lists the childless C as well, whereas Menu.getvxmenu goes by what the user may
  // see and leaves such entries out.
  EXPECT_EQ(Outline(service_.vxMenu.getmenu()), "A[A2,A1];B[B1];C[]");
  EXPECT_EQ(Outline(service_.Menu.getvxmenu(user, "")), "B[B1]");
  // The second argument narrows the tree to the top entry of that name, and an empty one does not
  // narrow it. This user may see only B1, so asking for A leaves nothing.
  EXPECT_EQ(Outline(service_.Menu.getvxmenu("0", "A")), "A[A2,A1]");
  EXPECT_EQ(service_.Menu.getvxmenu(user, "A"), "[]");
  EXPECT_EQ(Outline(service_.Menu.getmenu("0")), "");  // the other tree is empty
}

TEST_P(BackOfficeTest, MenuSaveAddsChangesAndRefusesTakenNames) {
  const TMenuFixture m = AddMenuTree("dict_menu");
  const TResData added = service_.Menu.save(
      Map({{"id", "0"}, {"menuname", "D"}, {"url", "/d"}, {"pid", m.a}, {"ico", "x"}}));
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.message, "添加成功");
  // On fresh tables B1 has id 6, so D gets sno 7 and comes after its siblings.
  EXPECT_EQ(Scalar("select sno as v from dict_menu where menuname='D'"),
            std::to_string(std::stoi(m.b1) + 1));  // largest id plus 1

  struct Case {
    std::string id;
    std::string name;
    int code;
    std::string message;
  };
  // Id 0 adds a row and any other id changes one. A row may be saved under its own name but not
  // under that of another, and an id without a row, or an empty id, fails instead of adding one.
  const Case cases[] = {
      {"0", "A1", -1, "菜单名称已存在!"}, {m.a1, "B1", -1, "菜单名称已存在!"},
      {m.a1, "A1", 0, "修改成功"},        {m.a1, "A1 renamed", 0, "修改成功"},
      {"9999", "Z", -1, "修改失败"},      {"", "Z", -1, "修改失败"},
  };
  for (const Case& c : cases) {
    const TResData res = service_.Menu.save(
        Map({{"id", c.id}, {"menuname", c.name}, {"url", "/u"}, {"pid", m.a}, {"ico", "i"}}));
    EXPECT_EQ(res.code, c.code) << c.id << " " << c.name;
    EXPECT_EQ(res.message, c.message) << c.id << " " << c.name;
  }
  EXPECT_EQ(Scalar("select menuname as v from dict_menu where id=" + m.a1), "A1 renamed");
  // The six rows of the fixture and D; refused and failed saves added none.
  EXPECT_EQ(Count("dict_menu"), 7);

  // The name A1 is taken in dict_menu only: each menu table compares names with its own rows.
  EXPECT_EQ(service_.vxMenu.save(Map({{"id", "0"}, {"menuname", "A1"}, {"pid", "0"}})).code, 0);
  EXPECT_EQ(Count("dict_vxmenu"), 1);
}

TEST_P(BackOfficeTest, MenuMoveSwapsWithTheNeighbourAndStopsAtTheEnds) {
  const TMenuFixture m = AddMenuTree("dict_menu");
  const auto sno = [&](const std::string& id) {
    return Scalar("select sno as v from dict_menu where id=" + id);
  };
  struct Case {
    std::string id;
    std::string tp;
    std::string message;
    std::string a_sno, b_sno, c_sno;  // top entries afterwards
  };
  // The cases build on each other, and a tp of 1 moves up, 0 down. After B has passed A the order
  // is B, A, C, so A then changes places with C and ends at 3. Only entries under the same parent
  // are neighbours: C stops at the end although A2 has the next sno, 4. Stopping is no failure, so
  // the code is 0 with an empty message.
  const Case cases[] = {
      {m.a, "1", "", "1", "2", "3"},          // first entry up: nothing changes
      {m.c, "0", "", "1", "2", "3"},          // last entry down: nothing changes
      {m.b, "1", "操作成功", "2", "1", "3"},  // B up: swaps with A
      {m.a, "0", "操作成功", "3", "1", "2"},  // A down: swaps with C
      {"9999", "1", "操作失败", "3", "1", "2"},
  };
  for (const Case& c : cases) {
    const TResData res = service_.Menu.move(Map({{"id", c.id}, {"tp", c.tp}}));
    EXPECT_EQ(res.code, c.message == "操作失败" ? -1 : 0) << c.id << " tp " << c.tp;
    EXPECT_EQ(res.message, c.message) << c.id << " tp " << c.tp;
    // The numbers are joined into one text, such as 312, which is unambiguous because each has a
    // single digit.
    EXPECT_EQ(sno(m.a) + sno(m.b) + sno(m.c), c.a_sno + c.b_sno + c.c_sno) << c.id << " " << c.tp;
  }
  EXPECT_EQ(service_.Menu.move(Map({{"id", m.a1}, {"tp", "1"}})).message, "操作成功");
  // A1 had 5 and A2 had 4; after the swap A1 has 4 and A2 has 5.
  EXPECT_EQ(sno(m.a1) + sno(m.a2), "45");
}

TEST_P(BackOfficeTest, MenuDeleteTakesATopEntryWithItsChildren) {
  const TMenuFixture m = AddMenuTree("dict_menu");
  struct Case {
    std::string id;
    int code;
    std::string message;
    int rows_left;
  };
  // The cases run in order on six rows: without B1 there are 5, and without A, A1 and A2 there
  // remain B and C.
  const Case cases[] = {
      {m.b1, 0, "删除成功", 5},  // a child goes alone
      {m.a, 0, "删除成功", 2},   // a top entry takes A1 and A2 along
      {m.a, -1, "删除失败", 2},  // gone already
      {"", -1, "删除失败", 2},
  };
  for (const Case& c : cases) {
    const TResData res = service_.Menu.del(c.id);
    EXPECT_EQ(res.code, c.code) << c.id;
    EXPECT_EQ(res.message, c.message) << c.id;
    EXPECT_EQ(Count("dict_menu"), c.rows_left) << c.id;
  }
  EXPECT_EQ(Outline(service_.vxMenu.getmenu()), "");
}

TEST_P(BackOfficeTest, IconsAreReturnedWhole) {
  EXPECT_EQ(service_.Menu.geticon(), "[]");
  Run("insert into dict_icon (ico, name) values ('layui-icon-set', 'set')");
  // The row is read through vxMenu after Menu was asked first, so both menu services use the one
  // dict_icon table. The id is a number in the JSON, not text.
  EXPECT_EQ(service_.vxMenu.geticon(), R"([{"id":1,"ico":"layui-icon-set","name":"set"}])");
}

// ---- Roles

TEST_P(BackOfficeTest, RoleTreeAndCascadingDelete) {
  const std::string a = AddRole("A", "0");
  const std::string b = AddRole("B", a);
  AddRole("C", b);
  AddRole("D", "0");
  // A leaf still has a children member, an empty array, so a reader of the tree need not test for
  // it.
  EXPECT_EQ(service_.Role.getdata(NewJObject()),
            R"([{"id":1,"label":"A","children":[{"id":2,"label":"B","children":)"
            R"([{"id":3,"label":"C","children":[]}]}]},{"id":4,"label":"D","children":[]}])");

  EXPECT_FALSE(service_.Role.del(""));
  EXPECT_FALSE(service_.Role.del("9999"));
  // The delete goes down every level: B is a child of A and C a child of B, and only D is left.
  EXPECT_TRUE(service_.Role.del(a));
  EXPECT_EQ(service_.Role.getdata(NewJObject()), R"([{"id":4,"label":"D","children":[]}])");
}

TEST_P(BackOfficeTest, RoleAddAndEditAnswerTheirMessages) {
  const std::string a = AddRole("A", "0");
  AddRole("B", "0");
  struct Case {
    std::function<std::string()> call;
    std::string answer;
  };
  // The answers are compared as JSON text, in which Chinese characters are written as escapes with
  // capital hex digits. Only add carries an id: 3 for the new role, since A and B hold 1 and 2,
  // and 0 when the name is refused.
  const Case cases[] = {
      {[&] {
         return service_.Role.add(Map({{"rolename", "C"}, {"id", a}}));
       },
       R"({"code":0,"message":"\u6DFB\u52A0\u6210\u529F","id":3})"},
      {[&] {
         return service_.Role.add(Map({{"rolename", "B"}, {"id", "0"}}));
       },
       R"({"code":-1,"message":"\u89D2\u8272\u540D\u79F0\u5DF2\u5B58\u5728","id":0})"},
      {[&] {
         return service_.Role.edit(Map({{"id", a}, {"rolename", "B"}}));
       },
       R"({"code":-1,"message":"\u89D2\u8272\u540D\u79F0\u5DF2\u5B58\u5728"})"},
      {[&] {
         return service_.Role.edit(Map({{"id", a}, {"rolename", "A2"}}));
       },
       R"({"code":0,"message":"\u4FEE\u6539\u6210\u529F"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.answer);
  // The id in a request to add is that of the parent, so C hangs below A.
  EXPECT_EQ(Scalar("select pid as v from dict_role where rolename='C'"), a);
  EXPECT_EQ(Scalar("select rolename as v from dict_role where id=" + a), "A2");
  // An unknown id raises an exception here, whereas savemenurole answers it with a failure
  // message.
  EXPECT_THROW(service_.Role.edit(Map({{"id", "9999"}, {"rolename", "Z"}})), TServiceError);
}

TEST_P(BackOfficeTest, RolePermissionsChangeOnlyTheListsGiven) {
  const std::string role = AddRole("A", "0", "1,2");
  Run("update dict_role set vxmenus='7', model='9' where id=" + role);
  // An empty list means "leave as it is", not "take everything away": menus goes from 1,2 to 3,5,8
  // while 7 and 9 stay in the other two columns.
  const TResData saved = service_.Role.savemenurole(role, "3,5,8", "", "");
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.message, "保存成功");
  const IDataSet row = service_.Role.getmenurole(role);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetS("menus") + "|" + row->GetS("vxmenus") + "|" + row->GetS("model"),
            "3,5,8|7|9");

  EXPECT_EQ(service_.Role.savemenurole("9999", "1", "", "").message, "保存失败");
  // Without an id there is no query result at all, so callers have to expect null.
  EXPECT_EQ(service_.Role.getmenurole(""), nullptr);
}

// ---- Workers

TEST_P(BackOfficeTest, WorkerSaveWithAndWithoutId) {
  // The request names a field the table does not have, and the save must pass over it instead of
  // failing. It brings no password, so the initial one is used.
  const TResData added = service_.Worker.save(Map({{"id", ""},
                                                   {"username", "w1"},
                                                   {"phone", "111"},
                                                   {"idcard", "ID1"},
                                                   {"realname", "W One"},
                                                   {"nosuchcolumn", "x"}}));
  EXPECT_EQ(added.message, "保存成功");
  const std::string id = LastId("tb_users");
  const IDataSet row = Db().Query("select * from tb_users where id=" + id);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(IsPasswordVerifier(row->GetS("pwd")));
  EXPECT_TRUE(VerifyPassword(row->GetS("pwd"), "Initial-pw-42"));  // the initial password
  EXPECT_EQ(row->GetS("userstate"), "sys");
  EXPECT_FALSE(FieldText(row, "uptime").empty());

  // A password in a change replaces the stored one, again as a verifier. The real name is not sent
  // and keeps its value, as the row read below shows.
  const TResData changed = service_.Worker.save(
      Map({{"id", id}, {"username", "w1"}, {"phone", "222"}, {"idcard", "ID1"}, {"pwd", "New-7"}}));
  EXPECT_EQ(changed.message, "保存成功");
  EXPECT_EQ(Count("tb_users"), 1);
  EXPECT_EQ(Scalar("select phone as v from tb_users where id=" + id), "222");
  EXPECT_FALSE(service_.Users.Login(Map({{"username", "w1"}, {"pwd", "New-7"}}))->isEmpty());

  const IDataSet one = service_.Worker.getone(id);
  ASSERT_NE(one, nullptr);
  // The column is left out of the result altogether, not just emptied.
  EXPECT_EQ(one->DS()->FindField("pwd"), nullptr);
  EXPECT_EQ(one->GetS("realname"), "W One");
  EXPECT_TRUE(service_.Worker.del(id));
  EXPECT_FALSE(service_.Worker.del(id));
  EXPECT_FALSE(service_.Worker.del(""));
}

// A worker added without a password of its own would get the initial one: a
// blank or short one is refused rather than used.
TEST_P(BackOfficeTest, WorkerAddWithAWeakInitialPasswordIsRefused) {
  // None, six and seven characters: all below the eight that are required.
  for (const char* weak : {"", "123456", "1234567"}) {
    EditConfig([&](TConfig& config) { config.BackOffice.InitialPassword = weak; });
    const TResData refused = service_.Worker.save(
        Map({{"id", ""}, {"username", "w1"}, {"phone", "111"}, {"idcard", "ID1"}}));
    EXPECT_EQ(refused.code, -1) << weak;
    // The message names the setting, because the fault lies in the configuration and not in the
    // request.
    EXPECT_NE(refused.message.find("BackOffice.InitialPassword"), std::string::npos) << weak;
    EXPECT_EQ(Count("tb_users"), 0) << weak;
  }
  // A password of its own needs no initial one.
  const TResData added = service_.Worker.save(Map(
      {{"id", ""}, {"username", "w1"}, {"phone", "111"}, {"idcard", "ID1"}, {"pwd", "Own-pw-42"}}));
  EXPECT_EQ(added.message, "保存成功");
  EditConfig([&](TConfig& config) { config.BackOffice.InitialPassword = "Initial-pw-42"; });
}

TEST_P(BackOfficeTest, WorkerSaveRefusesValuesAnotherWorkerHolds) {
  const std::string first = AddUser("w1", "p", "0", "111", "ID1");
  struct Case {
    std::string id, username, phone, idcard, message;
  };
  // Each of the first three shares one value only with the stored worker, so the message shows
  // which check refused it. Id 9999 passes the checks but matches no row, and a change that
  // reaches no row counts as failed.
  const Case cases[] = {
      {"", "w1", "222", "ID2", "用户名已存在"},
      {"", "w2", "111", "ID2", "手机号已存在"},
      {"", "w2", "222", "ID1", "身份证号已存在"},
      {"", "w2", "", "ID2", "手机号已存在"},    // a blank phone matches every other row
      {first, "w1", "111", "ID1", "保存成功"},  // its own values do not count
      {"9999", "w9", "999", "ID9", "保存失败"},
  };
  for (const Case& c : cases) {
    const TResData res = service_.Worker.save(
        Map({{"id", c.id}, {"username", c.username}, {"phone", c.phone}, {"idcard", c.idcard}}));
    EXPECT_EQ(res.message, c.message) << c.username << "/" << c.phone << "/" << c.idcard;
    EXPECT_EQ(res.code, c.message == "保存成功" ? 0 : -1);
  }
  EXPECT_EQ(Count("tb_users"), 1);
}

TEST_P(BackOfficeTest, WorkerListCountsPagesFromOne) {
  const std::string role = AddRole("R", "0");
  for (int n = 1; n <= 25; ++n) {
    // Every fifth user gets the role: 5, 10, 15, 20 and 25.
    AddUser("user" + std::to_string(n), "p", n % 5 == 0 ? role : "0");
  }
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> map;
    int rows;
    int count;
    std::string first;
  };
  // The table below keeps views and not copies, so role has to live as long as the cases do.
  const std::string_view role_view = role;
  // Page 3 of ten starts at row 21 and has five rows left. A user name matches as part of the
  // name: user2 finds itself and user20 to user25, seven in all. Role 0 does not filter, since all
  // 25 are counted.
  const Case cases[] = {
      {{{"page", "1"}, {"limit", "10"}}, 10, 25, "user1"},
      {{{"page", "3"}, {"limit", "10"}}, 5, 25, "user21"},
      {{{"page", "1"}, {"limit", "10"}, {"username", "user2"}}, 7, 7, "user2"},
      {{{"page", "1"}, {"limit", "10"}, {"roleid", role_view}}, 5, 5, "user5"},
      {{{"page", "1"}, {"limit", "10"}, {"roleid", "0"}}, 10, 25, "user1"},
      {{{"limit", "10"}}, 10, 25, "user1"},  // no page reads as the first
  };
  for (const Case& c : cases) {
    IJObject map = NewJObject();
    for (const auto& [name, value] : c.map) map->SetS(name, value);
    const IDataSet page = service_.Worker.getdata(map);
    ASSERT_NE(page, nullptr) << map->toJSON();
    // RecordCount() is the number of rows on this page, Count() the total over all pages that
    // match the filter.
    EXPECT_EQ(page->DS()->RecordCount(), static_cast<size_t>(c.rows)) << map->toJSON();
    EXPECT_EQ(page->Count(), c.count) << map->toJSON();
    EXPECT_EQ(page->GetS("username"), c.first) << map->toJSON();
    EXPECT_EQ(page->DS()->FindField("pwd"), nullptr);
  }
}

// ---- Models

TEST_P(BackOfficeTest, ModelSaveListAndDelete) {
  for (const char* name : {"m1", "m2", "m3"}) {
    EXPECT_EQ(
        service_.Model.save(Map({{"id", ""}, {"name", name}, {"memo", std::string(name) + "!"}}))
            .message,
        "保存成功");
  }
  // Name and memo have to be unique each on its own: m1 is refused with a new memo, and m4 with
  // the memo of m2. A row's own values do not count, so row 1 can be saved again as m1.
  EXPECT_EQ(service_.Model.save(Map({{"id", ""}, {"name", "m1"}, {"memo", "x"}})).message,
            "业务名称已存在");
  EXPECT_EQ(service_.Model.save(Map({{"id", ""}, {"name", "m4"}, {"memo", "m2!"}})).message,
            "业务描述已存在");
  EXPECT_EQ(service_.Model.save(Map({{"id", "1"}, {"name", "m1"}, {"memo", "changed"}})).message,
            "保存成功");
  EXPECT_EQ(service_.Model.getone("1")->GetS("memo"), "changed");

  // With two rows to a page m1 and m2 fill the first, which leaves m3 for the second, while the
  // total stays 3.
  const IDataSet page = service_.Model.getdata(Map({{"page", "2"}, {"limit", "2"}}));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Count(), 3);
  EXPECT_EQ(page->GetS("name"), "m3");
  EXPECT_EQ(service_.Model.getone(""), nullptr);
  EXPECT_TRUE(service_.Model.del("2"));
  EXPECT_FALSE(service_.Model.del("2"));
  EXPECT_EQ(Count("tb_model"), 2);
}

// ---- Factories and devices

TEST_P(BackOfficeTest, FactoryListWithoutPageOrLimitGivesTheFirstWithTheTotal) {
  AddFactory("f1", "1");
  const std::string second = AddFactory("f2", "2");
  AddFactory("f3", "3");
  // An empty request still gives a page, of one row, and not the whole table. Count() goes on
  // telling how many there are.
  const IDataSet first = service_.Device.getfactory(NewJObject());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DS()->RecordCount(), 1u);
  EXPECT_EQ(first->Count(), 3);
  EXPECT_EQ(first->GetS("name"), "f1");

  const IDataSet one = service_.Device.getfactory(Map({{"id", second}}));
  ASSERT_NE(one, nullptr);
  // With an id the total covers only the row found, not the three in the table.
  EXPECT_EQ(one->Count(), 1);
  EXPECT_EQ(one->GetS("name"), "f2");
}

TEST_P(BackOfficeTest, DeviceNumbersAreUniquePerFactory) {
  const std::string f1 = AddFactory("f1", "1");
  const std::string f2 = AddFactory("f2", "2");
  struct Case {
    std::string id, number, factory, message;
  };
  // Saved rows stay for the cases after them: the first makes device 1 in f1 and the third device
  // 2 in f2. Moving device 1 to f2 therefore meets the same number there and is refused, although
  // the device brings its own.
  const Case cases[] = {
      {"", "D-1", f1, "保存成功"},
      {"", "D-1", f1, "该单位下设备编号已存在"},
      {"", "D-1", f2, "保存成功"},   // the same number in another factory
      {"1", "D-1", f1, "保存成功"},  // a device keeps its own number
      {"1", "D-1", f2, "该单位下设备编号已存在"},
      {"9999", "D-9", f1, "保存失败"},
  };
  for (const Case& c : cases) {
    // The key is spelled ID here, in capitals, unlike in the other services.
    const TResData res = service_.Device.save(
        Map({{"ID", c.id}, {"DeviceID", c.number}, {"FactoryID", c.factory}, {"memo", "m"}}));
    EXPECT_EQ(res.message, c.message) << c.id << " " << c.number << " in " << c.factory;
  }
  EXPECT_EQ(Count("tb_device"), 2);
  // The filter leaves the one device of f2, and each row also carries the name of its factory and
  // a time the request never gave. Without a filter both devices are listed.
  const IDataSet of_f2 = service_.Device.getdata(Map({{"factoryid", f2}}));
  ASSERT_NE(of_f2, nullptr);
  EXPECT_EQ(of_f2->DS()->RecordCount(), 1u);
  EXPECT_EQ(of_f2->GetS("factory"), "f2");
  EXPECT_FALSE(FieldText(of_f2, "uptime").empty());
  EXPECT_EQ(service_.Device.getdata(NewJObject())->DS()->RecordCount(), 2u);
  EXPECT_EQ(service_.Device.getbyid("1")->GetS("DeviceID"), "D-1");
  // A device without a factory raises an exception instead of being answered with a message.
  EXPECT_THROW(service_.Device.save(Map({{"ID", ""}, {"DeviceID", "D-2"}})), TServiceError);

  EXPECT_TRUE(service_.Device.delfactory(f1));  // its devices stay
  EXPECT_EQ(Count("tb_device"), 2);
  EXPECT_TRUE(service_.Device.del("1"));
  EXPECT_FALSE(service_.Device.del("1"));
}

TEST_P(BackOfficeTest, FactorySaveRefusesTakenNamesAndPhones) {
  const std::string f1 = AddFactory("f1", "111");
  struct Case {
    std::string id, name, phone, message;
  };
  // Name and phone are each compared with the other rows, so f1 can be saved with its own. An id
  // without a row fails with a message of its own, not the one the other services give.
  const Case cases[] = {
      {"", "f1", "222", "单位名称已存在"}, {"", "f2", "111", "联系电话已存在"},
      {"", "f2", "222", "保存成功"},       {f1, "f1", "111", "保存成功"},
      {"9999", "f9", "999", "操作异常"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_.Device.savefactory(Map({{"id", c.id}, {"name", c.name}, {"phone", c.phone}}))
                  .message,
              c.message)
        << c.id << " " << c.name << " " << c.phone;
  }
  EXPECT_EQ(Count("tb_factory"), 2);
}

// ---- Request text that holds quotes, backslashes, wildcards and SQL words

// At most 20 characters each: the phone columns are that wide.
const char* const kHostileTexts[] = {
    "O'Brien", R"(a\' or 1=1 -- )", "';delete from x;--", R"(50%_off \ end\)", "' or ''='",
};

// The one row of each table a write case starts from.
struct TFixtureIds {
  // Kept as returned by the insert helpers, because ids need not start at 1 again once the rows of
  // an earlier case have been deleted.
  std::string user, role, menu, factory;
};

// A write operation and where its one intended row lands: a new row, or the
// fixture's row of the table when `adds` is false.
struct TWriteCase {
  const char* name;
  const char* table;
  const char* column;  // holds the hostile text afterwards
  bool adds;
  std::function<TResData(TServiceMap&, const std::string& text, const TFixtureIds&)> call;
};

TResData RoleAnswer(const std::string& json) {
  // Role.add and Role.edit answer with JSON text where the other writes return a TResData. This
  // brings them to the same type, so one table can hold them all; the id in the answer of add is
  // dropped.
  const TJObject answer(json);
  return backoffice::Result(answer.GetI("code"), answer.GetS("message"));
}

TEST_P(BackOfficeTest, HostileTextChangesOnlyTheIntendedRow) {
  using Ids = TFixtureIds;
  const TWriteCase cases[] = {
      {"Users.Reg", "tb_users", "username", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         // The addition keeps the password long enough: O'Brien alone has seven characters, and
         // Reg would refuse it for that.
         return s.Users.Reg(Map({{"username", t}, {"pwd", t + "-long-pw"}, {"realname", t}}));
       }},
      {"Menu.save new", "dict_menu", "menuname", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         return s.Menu.save(
             Map({{"id", "0"}, {"menuname", t}, {"url", t}, {"pid", "0"}, {"ico", t}}));
       }},
      {"Menu.save change", "dict_menu", "menuname", false,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         return s.Menu.save(
             Map({{"id", ids.menu}, {"menuname", t}, {"url", t}, {"pid", "0"}, {"ico", t}}));
       }},
      {"vxMenu.save", "dict_vxmenu", "menuname", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         return s.vxMenu.save(Map({{"id", "0"}, {"menuname", t}, {"pid", "0"}}));
       }},
      {"Role.add", "dict_role", "rolename", true,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         return RoleAnswer(s.Role.add(Map({{"rolename", t}, {"id", ids.role}})));
       }},
      {"Role.edit", "dict_role", "rolename", false,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         return RoleAnswer(s.Role.edit(Map({{"id", ids.role}, {"rolename", t}})));
       }},
      {"Role.savemenurole", "dict_role", "menus", false,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         // All three lists get the text, so each of them passes through the update, though only
         // menus is read back below.
         return s.Role.savemenurole(ids.role, t, t, t);
       }},
      {"Worker.save new", "tb_users", "username", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         return s.Worker.save(Map({{"id", ""},
                                   {"username", t},
                                   {"phone", t},
                                   {"idcard", t},
                                   {"realname", t},
                                   {"pwd", t}}));
       }},
      {"Worker.save change", "tb_users", "realname", false,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         // User name, phone and ID card are those the fixture row already has, so the real name is
         // the only value that changes.
         return s.Worker.save(Map({{"id", ids.user},
                                   {"username", "u1"},
                                   {"phone", "p1"},
                                   {"idcard", "c1"},
                                   {"realname", t}}));
       }},
      {"Model.save", "tb_model", "name", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         return s.Model.save(Map({{"id", ""}, {"name", t}, {"memo", t}}));
       }},
      {"Device.savefactory", "tb_factory", "name", true,
       [](TServiceMap& s, const std::string& t, const Ids&) {
         return s.Device.savefactory(Map({{"id", ""}, {"name", t}, {"phone", t}}));
       }},
      {"Device.save", "tb_device", "DeviceID", true,
       [](TServiceMap& s, const std::string& t, const Ids& ids) {
         return s.Device.save(
             Map({{"ID", ""}, {"DeviceID", t}, {"FactoryID", ids.factory}, {"memo", t}}));
       }},
  };
  for (const TWriteCase& c : cases) {
    // Only the rows go, not the tables. One fixture row per table then makes it possible to find
    // the row a change was meant for as the one with the smallest id.
    for (const char* table : kTables) Run(std::string("delete from ") + table);
    const TFixtureIds ids{AddUser("u1", "p", "0", "p1", "c1"), AddRole("r1", "0"),
                          AddMenu("dict_menu", "m1", "0", 1), AddFactory("f1", "t1")};
    // Each text adds its own row (or rewrites the fixture row) on top of the last.
    for (const char* text : kHostileTexts) {
      SCOPED_TRACE(std::string(c.name) + " with " + text);
      std::vector<std::string> before;
      // Taken again for each text, since the rows added with earlier texts stay in the table and
      // belong to what must not change.
      for (const char* table : kTables) before.push_back(Rows(table));
      const size_t rows_before = Count(c.table);

      const TResData res = c.call(service_, text, ids);
      EXPECT_EQ(res.code, 0) << res.message;
      // A new row has the largest id. A change goes to the fixture row, which was there first and
      // has the smallest.
      const std::string row_id =
          c.adds ? LastId(c.table) : Scalar(std::string("select min(id) as v from ") + c.table);
      const IDataSet row =
          Db().Query(std::string("select * from ") + c.table + " where id=" + row_id);
      ASSERT_NE(row, nullptr);
      // User names are stored without the blanks around them.
      EXPECT_EQ(row->GetS(c.column),
                std::string_view(c.column) == "username" ? TrimText(text) : text);
      // A text that broke out of its quotes could add or remove rows, so the count must rise by
      // exactly one or stay as it was.
      EXPECT_EQ(static_cast<size_t>(Count(c.table)), rows_before + (c.adds ? 1 : 0));
      for (size_t i = 0; i < std::size(kTables); ++i) {
        // As a string_view the name is compared with c.table by content; two plain pointers would
        // be compared by address.
        const std::string_view table = kTables[i];
        if (table != c.table) {
          EXPECT_EQ(Rows(kTables[i]), before[i]) << table;
        } else if (c.adds) {
          // The new row is left out of the reading, so the rows that remain must match the earlier
          // ones exactly.
          EXPECT_EQ(Rows(kTables[i], row_id), before[i]) << table;
        }
      }
    }
  }
}

TEST_P(BackOfficeTest, HostileTextInLookupsAndDeletesChangesNothing) {
  AddUser("u1", "p", "0", "p1", "c1");
  AddRole("r1", "0");
  AddMenu("dict_menu", "m1", "0", 1);
  // The child is needed: getmenu and getvxmenu leave out entries without children, so with m1
  // alone they could come back empty whatever the text did.
  AddMenu("dict_menu", "m1 child", "1", 2);
  const std::string factory = AddFactory("f1", "t1");
  Run("insert into tb_device (DeviceID, FactoryID) values ('d1', " + factory + ")");
  Run("insert into tb_model (name, memo) values ('m', 'm')");
  std::vector<std::string> before;
  for (const char* table : kTables) before.push_back(Rows(table));

  // Each call answers "nothing found" or "failed"; a lookup whose query the
  // server refuses (text compared with a number) may also raise TServiceError.
  const std::function<bool(TServiceMap&, const std::string&)> calls[] = {
      [](TServiceMap& s, const std::string& t) {
        return s.Users.Login(Map({{"username", t}, {"pwd", t}}))->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) { return s.Menu.getmenu(t) == "[]"; },
      [](TServiceMap& s, const std::string& t) { return s.Menu.getvxmenu("0", t) == "[]"; },
      [](TServiceMap& s, const std::string& t) { return s.Menu.del(t).code == -1; },
      [](TServiceMap& s, const std::string& t) { return s.vxMenu.del(t).code == -1; },
      [](TServiceMap& s, const std::string& t) {
        // The text is used both as the id and as the direction, so neither may lead to a swap.
        return s.Menu.move(Map({{"id", t}, {"tp", t}})).code == -1;
      },
      [](TServiceMap& s, const std::string& t) { return !s.Role.del(t); },
      [](TServiceMap& s, const std::string& t) {
        const IDataSet row = s.Role.getmenurole(t);
        return !row || row->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) {
        return s.Worker
            .getdata(Map({{"page", "1"}, {"limit", "10"}, {"username", t}, {"roleid", t}}))
            ->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) {
        const IDataSet row = s.Worker.getone(t);
        return !row || row->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) { return !s.Worker.del(t); },
      [](TServiceMap& s, const std::string& t) {
        const IDataSet row = s.Model.getone(t);
        return !row || row->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) { return !s.Model.del(t); },
      [](TServiceMap& s, const std::string& t) {
        return s.Device.getfactory(Map({{"id", t}}))->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) {
        const IDataSet rows = s.Device.getdata(Map({{"factoryid", t}}));
        return !rows || rows->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) {
        const IDataSet row = s.Device.getbyid(t);
        return !row || row->isEmpty();
      },
      [](TServiceMap& s, const std::string& t) { return !s.Device.del(t); },
      [](TServiceMap& s, const std::string& t) { return !s.Device.delfactory(t); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    for (const char* text : kHostileTexts) {
      // Starts as true so that a call that raises one of the two exceptions counts as having found
      // nothing. Only a call that returns and reports a row or a success fails the case.
      bool nothing = true;
      try {
        nothing = calls[i](service_, text);
      } catch (const TServiceError&) {
      } catch (const TRefusal&) {
        // A value that cannot name a row of its column is refused (400).
      }
      EXPECT_TRUE(nothing) << "call " << i << " with " << text;
    }
  }
  // Compared once after all the calls, since none of them is meant to write and any change would
  // still be visible.
  for (size_t i = 0; i < std::size(kTables); ++i)
    EXPECT_EQ(Rows(kTables[i]), before[i]) << kTables[i];
}

// ---- --init-db

TEST_P(BackOfficeTest, InitDbCreatesTablesAndFirstRowsOnce) {
  // SetUp has already made the tables and recorded nothing that --init-db wrote, so they have to
  // go for the run to start from an empty database.
  DropTables();
  ::setenv("QUORLIN_ADMIN_PASSWORD", "Admin-Pw-1", 1);
  std::ostringstream first;
  EXPECT_EQ(InitBackOfficeDatabase(first), 0) << first.str();
  ::unsetenv("QUORLIN_ADMIN_PASSWORD");
  // The caller chose this password and knows it, so the output must not repeat it; only a
  // generated one is shown.
  EXPECT_EQ(first.str().find("Admin-Pw-1"), std::string::npos);

  const IDataSet admin = service_.Users.Login(Map({{"username", "admin"}, {"pwd", "Admin-Pw-1"}}));
  ASSERT_FALSE(admin->isEmpty());
  EXPECT_TRUE(IsPasswordVerifier(admin->GetS("pwd")));
  // The administrator sees the whole menu; its urls open the administration pages.
  const std::string menu = service_.Menu.getmenu(admin->GetS("id"));
  EXPECT_EQ(Outline(menu), Outline(service_.Menu.getmenu("0")));
  EXPECT_EQ(ChildUrls(menu),
            (std::vector<std::string>{"/menu/index", "/vxmenu/index", "/role/index",
                                      "/worker/index", "/model/index", "/device/index"}));
  EXPECT_FALSE(Outline(service_.vxMenu.getmenu()).empty());
  EXPECT_EQ(Count("dict_role"), 2);
  EXPECT_GE(Count("dict_icon"), 5);

  std::vector<std::string> rows;
  for (const char* table : kTables) rows.push_back(Rows(table));
  std::ostringstream again;
  // The variable is no longer set, so a run that made the administrator again would store another
  // verifier and show up in the comparison of the rows.
  EXPECT_EQ(InitBackOfficeDatabase(again), 0);
  EXPECT_NE(again.str().find("nothing changed"), std::string::npos) << again.str();
  for (size_t i = 0; i < std::size(kTables); ++i) EXPECT_EQ(Rows(kTables[i]), rows[i]);

  // One table missing among the others is reported and not repaired: the status is 1, the output
  // names the table, and the rows of the rest stay.
  Run("drop table tb_device");
  std::ostringstream partial;
  EXPECT_EQ(InitBackOfficeDatabase(partial), 1);
  EXPECT_NE(partial.str().find("tb_device"), std::string::npos) << partial.str();
  // The first entry of kTables is tb_users, so this is its snapshot from after the first run.
  EXPECT_EQ(Rows("tb_users"), rows[0]);
}

TEST_P(BackOfficeTest, InitDbShowsAGeneratedPasswordOnceAndNeverLogsIt) {
  DropTables();
  ::unsetenv("QUORLIN_ADMIN_PASSWORD");
  testing::LogCapture log;
  EditConfig([&](TConfig& config) { config.show_sql = true; });
  std::ostringstream out;
  // The status is kept so that logging can be switched off before it is asserted. A failed
  // ASSERT_EQ leaves the function at once and would leave show_sql on for later cases.
  const int status = InitBackOfficeDatabase(out);
  EditConfig([&](TConfig& config) { config.show_sql = false; });
  ASSERT_EQ(status, 0) << out.str();
  const std::string marker = "password of user admin is ";
  const size_t at = out.str().find(marker);
  ASSERT_NE(at, std::string::npos) << out.str();
  // The password is cut out as the 16 characters right after the marker. If its length or the
  // wording changed, the sign-in below would fail with the wrong piece.
  const std::string password = out.str().substr(at + marker.size(), 16);
  EXPECT_FALSE(service_.Users.Login(Map({{"username", "admin"}, {"pwd", password}}))->isEmpty());
  EXPECT_EQ(log.Text().find(password), std::string::npos);
  EXPECT_EQ(log.Text().find("$argon2"), std::string::npos);
}

// Runs each case once per backend and puts the backend's name at the end of the case's name, so
// that a filter can pick one database. GoogleTest takes only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(Backends, BackOfficeTest,
                         ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL, Backend::kMySQL,
                                           Backend::kFirebird),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace quorlin
