// The ODBC driver's SQL Server and Oracle side: connection strings, procedure
// call texts, definitions no driver can serve (logged when they load), and the
// SQL Server statement forms run for real on servers that accept them (the
// version query and paged forms on PostgreSQL, the procedure call on MariaDB),
// each reached through its ODBC driver under the driver ID "MSSQL".
#include <gtest/gtest.h>

#include "db/db.h"
#include "db/drivers/odbc.h"
#include "db/service.h"
#include "db_fixture.h"

namespace quorlin {
namespace {

using testing::Backend;

TEST(OdbcConnectionStringTest, BuiltFromTheDefinition) {
  struct Case {
    const char* label;
    TConnectionDef def;
    const char* expected;
  };
  const Case cases[] = {
      {"SqlServerDefaults",
       {"m",
        "MSSQL",
        {"DriverID=MSSQL", "Server=db1", "Port=1433", "Database=shop", "User_Name=sa",
         "Password=secret"}},
       "DRIVER=FreeTDS;SERVER=db1;PORT=1433;DATABASE=shop;UID=sa;PWD=secret"},
      {"SqlServerNamedDriverAndExtras",
       {"m",
        "mssql",
        {"Server=db1", "ODBCDriver=ODBC Driver 18 for SQL Server", "TrustServerCertificate=yes",
         "Database=shop"}},
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db1;DATABASE=shop;TrustServerCertificate=yes"},
      // A value cannot end its attribute and start another.
      {"ValuesThatNeedBraces",
       {"m", "MSSQL", {"User_Name=a;b", "Password=p}w;DRIVER=evil", "Database= lead"}},
       "DRIVER=FreeTDS;DATABASE={ lead};UID={a;b};PWD={p}}w;DRIVER=evil}"},
      {"OracleEasyConnect",
       {"o",
        "Ora",
        {"ODBCDriver=/opt/oracle/libsqora.so.21.1", "Server=ora1", "Port=1521", "Database=ORCLPDB1",
         "User_Name=scott", "Password=tiger"}},
       "DRIVER=/opt/oracle/libsqora.so.21.1;DBQ=//ora1:1521/ORCLPDB1;UID=scott;PWD=tiger"},
      {"OracleTnsName",
       {"o", "Ora", {"ODBCDriver=Oracle 21 ODBC driver", "Database=PROD", "User_Name=scott"}},
       "DRIVER=Oracle 21 ODBC driver;DBQ=PROD;UID=scott"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OdbcConnectionString(c.def), c.expected);
  }
  // Oracle has no driver of its own to fall back on.
  EXPECT_THROW(OdbcConnectionString({"o", "Ora", {"Database=PROD"}}), TDBError);
}

TEST(OdbcCallTextTest, ProcedureCallEscapes) {
  const auto param = [](TParamType type) {
    return TProcParam{"@p", "@p", TFieldType::ftInteger, {}, type};
  };
  EXPECT_EQ(CallText("p", {}), "{call p()}");
  EXPECT_EQ(CallText("dbo.p", {param(TParamType::ptInput), param(TParamType::ptOutput),
                               param(TParamType::ptInputOutput)}),
            "{call dbo.p(?,?,?)}");
  EXPECT_EQ(CallText("f", {param(TParamType::ptInput), param(TParamType::ptResult)}),
            "{? = call f(?)}");
}

// Definitions that no driver on this machine serves are named in the log once
// as they load; the others load silently.
TEST(UnservedDefinitionTest, LoggedWhenLoaded) {
  testing::LogCapture log;
  testing::UseDBConfig(R"({"db2":{"DriverID":"DB2","Database":"x"},)"
                       R"("nodriver":{"DriverID":"MSSQL","ODBCDriver":"No Such ODBC Driver"},)"
                       R"("oracle":{"DriverID":"Ora","Database":"PROD"},)"
                       R"("sqlserver":{"DriverID":"MSSQL","Server":"db1"},)"
                       R"("firebird":{"DriverID":"FB","Database":"/x.fdb"}})");
  const std::string text = log.Text();
  EXPECT_NE(text.find("数据库连接定义 db2 无法使用：DriverID \"DB2\" 没有对应的数据库驱动"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("数据库连接定义 nodriver 无法使用：ODBC 驱动 \"No Such ODBC Driver\" 未安装"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("数据库连接定义 oracle 无法使用："), std::string::npos) << text;
  EXPECT_EQ(text.find("sqlserver"), std::string::npos) << text;  // FreeTDS is installed
  EXPECT_EQ(text.find("firebird"), std::string::npos) << text;

  TConnection db2("db2");
  EXPECT_THROW(db2.Connect(), TDBError);
}

// A server definition reached through `odbc_driver` under the driver ID
// "MSSQL", as "main", beside the server's own definition as "native".
std::string SqlServerFormsOn(Backend server, const char* odbc_driver, const testing::TempDir& dir) {
  const std::string native = testing::DefinitionOf(server, dir);
  if (native.empty()) return {};
  const IJObject def = NewJObject(native);
  def->SetS("DriverID", "MSSQL");
  def->SetS("ODBCDriver", odbc_driver);
  return R"({"main":)" + def->toJSON() + R"(,"native":)" + native + "}";
}

// The version query and the paged forms of SQL Server 2008 and 2012, on
// PostgreSQL, which takes both forms, with SERVERPROPERTY standing in.
TEST(SqlServerFormsTest, VersionQueryAndPagedReads) {
  testing::TempDir dir;
  const std::string config = SqlServerFormsOn(Backend::kPostgreSQL, "PostgreSQL Unicode", dir);
  if (config.empty()) GTEST_SKIP() << "PostgreSQL is not configured";
  testing::UseDBConfig(config);
  TDBPool pool(false);
  TDB db(pool);
  ASSERT_TRUE(db.TryConn());
  TDBI* native = db.use("native");
  const std::string table = testing::Unique("t_mssql_pages");
  native->ExecSQL("drop table if exists " + table);
  native->ExecSQL("create table " + table + " (id integer primary key, name varchar(20))");
  native->ExecSQL("insert into " + table +
                  " select n, 'p' || lpad(n::text, 2, '0') from generate_series(1, 25) n");

  struct Case {
    const char* version;
    const char* page_text;
  };
  const Case cases[] = {{"11.0.2100.60", "offset 20 rows fetch next 10 rows only"},
                        {"10.50.1600.1", "RowNo between 21 and 30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    native->ExecSQL(std::string("create or replace function serverproperty(text) returns text") +
                    " language sql as $$ select '" + c.version + "'::text $$");
    EXPECT_EQ(db.GetMSSQLVer(), c.version);
    testing::LogCapture log;
    EditConfig([](TConfig& config) { config.show_sql = true; });
    const ISQL sql = NewSQL(table);
    sql->Select("id,name");
    sql->Order("id");
    const IDataSet page = db.Find(sql, 2, 10);
    EditConfig([](TConfig& config) { config.show_sql = false; });
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Count(), 25);
    EXPECT_EQ(page->DS()->RecordCount(), 5u);
    EXPECT_EQ(page->GetS("name"), "p21");
    const std::string text = log.Text();
    // The version query is logged by the first case; the second, within the same
    // second, is counted by the log writer rather than written again.
    if (&c == &cases[0]) {
      EXPECT_NE(text.find("SELECT SERVERPROPERTY('ProductVersion') AS ver"), std::string::npos);
    }
    EXPECT_NE(text.find(c.page_text), std::string::npos) << text;
  }
  native->ExecSQL("drop function serverproperty(text)");
  native->ExecSQL("drop table " + table);
}

// The "@" names and the call escape with an output parameter, on MariaDB.
TEST(SqlServerFormsTest, ProcedureCallWithOutput) {
  testing::TempDir dir;
  const std::string config = SqlServerFormsOn(Backend::kMySQL, "MariaDB Unicode", dir);
  if (config.empty()) GTEST_SKIP() << "MariaDB is not configured";
  testing::UseDBConfig(config);
  TDBPool pool(false);
  TDB db(pool);
  ASSERT_TRUE(db.TryConn());
  const std::string name = testing::Unique("p_mssql");
  db.use("native")->ExecSQL("drop procedure if exists " + name);
  db.use("native")->ExecSQL("create procedure " + name +
                            "(in a int, inout b int) begin set b = a * b; select a as n; end");
  TStoredProc proc(db, name);
  proc.AddParams("a", TFieldType::ftInteger, int64_t{21}, TParamType::ptInput);
  proc.AddParams("b", TFieldType::ftInteger, int64_t{2}, TParamType::ptInputOutput);
  ASSERT_NE(proc.StoredProc(), nullptr);
  EXPECT_EQ(proc.StoredProc()->Params[1].Name, "@b");
  EXPECT_TRUE(proc.Open());
  EXPECT_EQ(proc.StoredProc()->FindParam("@b")->Value, TParamValue(int64_t{42}));
  EXPECT_EQ(proc.ToJSON(), R"([{"n":21}])");
  db.use("native")->ExecSQL("drop procedure " + name);
}

}  // namespace
}  // namespace quorlin
