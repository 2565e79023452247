/*
 * Loads small config.json and mime.json texts through TConfig and checks the resulting fields, the
 * return value and the log. Load writes both files under a temporary base path and calls
 * initParams on the one config_ of the test, so a second Load is a reload over the earlier
 * settings. Several tests rely on this to show which fields return to their defaults and which
 * keep their values. Failures are checked twice, by the false result and by the message that Log
 * reads back from the log file.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

// A resource base path with its own log folder; each test writes the two files.
class ConfigTest : public ::testing::Test {
 protected:
  // Both paths are set before a test can load anything, so messages go to this test's own folder
  // and the two files are looked for under base_.
  ConfigTest() {
    setenv("QUORLIN_LOG_DIR", (logs_.path()).c_str(), 1);
    config_.BasePath = base_.path();
  }

  // The default MIME text is an empty array, which loads without entries, so tests of config.json
  // alone need not give one.
  bool Load(std::string_view config_json, std::string_view mime_json = "[]") {
    base_.Write("Resources/config.json", config_json);
    base_.Write("Resources/mime.json", mime_json);
    return config_.initParams();
  }

  // Messages are written by a log thread, so they are flushed before the file is read. TodayFile
  // gives a full path, and the part naming the log folder is cut off because Read takes a name
  // inside that folder.
  std::string Log() {
    LogThread().Flush();
    const std::string file = TLogThread::TodayFile();
    return logs_.Read(file.substr(logs_.path().size()));
  }

  // The folders are declared before config_, so they are destroyed after it.
  testing::TempDir base_;
  testing::TempDir logs_;
  TConfig config_;
};

// The empty Config object is needed: a file without that section does not load at all. The
// expected values are therefore the defaults of the reader.
TEST_F(ConfigTest, DefaultsApplyWhenKeysAreAbsent) {
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_EQ(config_.Port, "8001");
  EXPECT_EQ(config_.WebRoot, "WebRoot");
  EXPECT_EQ(config_.ThreadCount, 10);
  EXPECT_EQ(config_.template_, "view");
  EXPECT_EQ(config_.template_type, ".html");
  EXPECT_EQ(config_.suffix, ".html");
  EXPECT_EQ(config_.sessoin_name, "__guid_session");
  EXPECT_EQ(config_.session_timer, 30);
  EXPECT_EQ(config_.cache_max_age, "31536000");
  EXPECT_EQ(config_.leftFmt, "#{");
  EXPECT_EQ(config_.rightFmt, "}");
  EXPECT_EQ(config_.Error404, "404");
  EXPECT_EQ(config_.Error500, "500");
  EXPECT_TRUE(config_.open_debug);
  EXPECT_TRUE(config_.open_log);
  EXPECT_TRUE(config_.session_start);
  EXPECT_FALSE(config_.show_sql);
  EXPECT_FALSE(config_.SessionToRedis);
  EXPECT_FALSE(config_.template_autoescape);
  EXPECT_EQ(config_.config_path, base_.path() + "Resources/config.json");
}

TEST_F(ConfigTest, MemberTextReadings) {
  struct Case {
    const char* json;
    // A pointer to member lets one table check different text fields of the same object.
    std::string TConfig::*field;
    const char* expected;
  };
  // A number read into a text field keeps the spelling of the file: 8001 gives "8001", but 8001.0
  // gives "8001.0" and is not shortened.
  const Case cases[] = {
      {R"({"Server":{"Port":8001},"Config":{}})", &TConfig::Port, "8001"},
      {R"({"Server":{"Port":"8001"},"Config":{}})", &TConfig::Port, "8001"},
      {R"({"Server":{"Port":8001.0},"Config":{}})", &TConfig::Port, "8001.0"},
      {R"({"Config":{"APP":"shop"}})", &TConfig::App, "shop"},
      {R"({"Config":{"cache_max_age":600}})", &TConfig::cache_max_age, "600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_TRUE(Load(c.json));
    EXPECT_EQ(config_.*c.field, c.expected);
  }
}

TEST_F(ConfigTest, BooleanReadings) {
  struct Case {
    const char* config_member;
    bool open_log;
    bool json_to_lower;
  };
  // The two members follow different rules. open_log accepts true or exactly "true", and anything
  // else here, such as "True" or 1, is quietly false. JsonToLower ignores case and also takes "1"
  // and 0, but a text it cannot convert fails the load, as a later test shows.
  const Case cases[] = {
      {R"("open_log":true,"JsonToLower":true)", true, true},
      {R"("open_log":"true","JsonToLower":"True")", true, true},
      {R"("open_log":"True","JsonToLower":"1")", false, true},
      {R"("open_log":1,"JsonToLower":0)", false, false},
      {R"("open_log":false,"JsonToLower":"FALSE")", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_member);
    ASSERT_TRUE(Load(std::string(R"({"Config":{)") + c.config_member + "}}"));
    EXPECT_EQ(config_.open_log, c.open_log);
    EXPECT_EQ(config_.JsonToLower, c.json_to_lower);
  }
}

TEST_F(ConfigTest, TemplateAutoescapeIsReadAndOffWhenAbsentAgain) {
  ASSERT_TRUE(Load(R"({"Config":{"template_autoescape":true}})"));
  EXPECT_TRUE(config_.template_autoescape);
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_FALSE(config_.template_autoescape);
}

// Unset (absent or null) leaves the choice to the kind of the default database.
TEST_F(ConfigTest, AutoMigrateIsUnsetWhenAbsentOrNull) {
  // Three states matter here: true, false and no choice. An explicit null has to read like an
  // absent key and must not turn into false.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {R"({"Config":{"auto_migrate":true}})", true},
      {R"({"Config":{"auto_migrate":false}})", false},
      {R"({"Config":{"auto_migrate":null}})", std::nullopt},
      {R"({"Config":{}})", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    ASSERT_TRUE(Load(json)) << json;
    EXPECT_EQ(config_.auto_migrate, expected) << json;
  }
}

TEST_F(ConfigTest, RedisSection) {
  ASSERT_TRUE(Load(R"({"Redis":{"SessionToRedis":true,"Host":"h","Port":6380},"Config":{}})"));
  EXPECT_TRUE(config_.SessionToRedis);
  EXPECT_EQ(config_.redis.Host, "h");
  EXPECT_EQ(config_.redis.Port, 6380);
  // InitSize is missing from a Redis section that is present, so it reads as 0.
  EXPECT_EQ(config_.redis.InitSize, 0);

  // Without the section the switch goes back to false while the connection record stays, so Host
  // alone does not tell whether sessions use Redis.
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_FALSE(config_.SessionToRedis);
  EXPECT_EQ(config_.redis.Host, "h") << "an absent Redis section keeps the previous record";
}

// The first load sets every key that the second leaves out. Title, compression, auto_start and the
// two raw sections keep their values, while WebRoot returns from "www" to its default.
TEST_F(ConfigTest, ReloadKeepsOrResetsAbsentKeys) {
  ASSERT_TRUE(Load(R"({"AppTitle":"Shop","Server":{"Compress":"gzip"},
      "Config":{"auto_start":true,"WebRoot":"www"},"DBConfig":{"A":{"DriverID":"SQLite"}},
      "WinService":{"Name":"x"}})"));
  // The section is kept as JSON text rather than as parsed fields, so it is compared as a string.
  EXPECT_EQ(config_.DBConfig, R"({"A":{"DriverID":"SQLite"}})");
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_EQ(config_.AppTitle, "Shop");
  EXPECT_EQ(config_.Compress, "gzip");
  EXPECT_TRUE(config_.auto_start);
  EXPECT_EQ(config_.DBConfig, R"({"A":{"DriverID":"SQLite"}})");
  EXPECT_EQ(config_.WinServiceConfig, R"({"Name":"x"})");
  EXPECT_EQ(config_.WebRoot, "WebRoot");
}

TEST_F(ConfigTest, OwnPathsMetricsAndAccessLog) {
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_EQ(config_.HealthPath, "/healthz");
  EXPECT_EQ(config_.ReadyPath, "/readyz");
  EXPECT_EQ(config_.ReadyTimeout, kDefaultReadyTimeout);
  EXPECT_FALSE(config_.Metrics);
  EXPECT_EQ(config_.MetricsPath, "/metrics");
  EXPECT_TRUE(config_.MetricsAllow.empty());
  EXPECT_FALSE(config_.AccessLog);
  // Blanks around a path or an allowed address are dropped, so " /live " becomes "/live" and " ::1
  // " becomes "::1". The empty ReadyPath is a value in its own right.
  ASSERT_TRUE(Load(R"({"Server":{"HealthPath":" /live ","ReadyPath":"","ReadyTimeout":250,
      "Metrics":true,"MetricsPath":"/ops/metrics","MetricsAllow":["10.0.0.1"," ::1 "],
      "AccessLog":true},"Config":{}})"));
  EXPECT_EQ(config_.HealthPath, "/live");
  // An empty path stays empty instead of falling back to "/readyz", and unlike a path without a
  // slash it does not fail the load.
  EXPECT_EQ(config_.ReadyPath, "");
  EXPECT_EQ(config_.ReadyTimeout, 250);
  EXPECT_TRUE(config_.Metrics);
  EXPECT_EQ(config_.MetricsPath, "/ops/metrics");
  EXPECT_EQ(config_.MetricsAllow, (std::vector<std::string>{"10.0.0.1", "::1"}));
  EXPECT_TRUE(config_.AccessLog);
}

TEST_F(ConfigTest, CrossOriginNeedsAllFourMembers) {
  ASSERT_TRUE(Load(R"({"Config":{"Corss_Origin":{"Allow_Origin":"*","Allow_Headers":"h",
      "Allow_Method":"GET","Allow_Credentials":"true"}}})"));
  EXPECT_EQ(config_.Corss_Origin.Allow_Origin, "*");
  // The credentials member is given as the text "true" and arrives as a boolean.
  EXPECT_TRUE(config_.Corss_Origin.Allow_Credentials);
  EXPECT_FALSE(Load(R"({"Config":{"Corss_Origin":{"Allow_Origin":"*"}}})"));
}

TEST_F(ConfigTest, FailuresAreLoggedAndReported) {
  struct Case {
    const char* name;
    const char* json;
  };
  // Each case breaks one rule and is otherwise complete: the "own path" cases, for example, carry
  // an empty Config so that its absence is not what fails them.
  const Case cases[] = {
      {"not json", R"({"Config":)"},
      {"not an object", "[1,2]"},
      {"Config missing", R"({"Server":{}})"},
      {"Server not an object", R"({"Server":1,"Config":{}})"},
      {"Config.directory not an array", R"({"Config":{"directory":{}}})"},
      {"integer does not convert", R"({"Config":{"session_timer":"ten"}})"},
      {"JsonToLower does not convert", R"({"Config":{"JsonToLower":"yes"}})"},
      {"own path without a slash", R"({"Server":{"HealthPath":"healthz"},"Config":{}})"},
      {"own path with a query", R"({"Server":{"MetricsPath":"/metrics?x"},"Config":{}})"},
      {"ReadyTimeout of zero", R"({"Server":{"ReadyTimeout":0},"Config":{}})"},
      {"MetricsAllow not an array", R"({"Server":{"MetricsAllow":"127.0.0.1"},"Config":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Load(c.json));
    EXPECT_FALSE(config_.isOver());
    EXPECT_NE(Log().find(config_.config_path + "配置文件加载失败"), std::string::npos);
  }
}

// Server.Https: off by default; its paths are under the resource base unless
// absolute; a PlainHttp or HandshakeTimeoutSeconds it cannot use fails the load.
TEST_F(ConfigTest, HttpsSection) {
  ASSERT_TRUE(Load(R"({"Config":{}})"));
  EXPECT_FALSE(config_.Https.Enabled);
  EXPECT_EQ(config_.Https.Port, "443");
  EXPECT_EQ(config_.Https.PlainHttp, "redirect");
  EXPECT_EQ(config_.Https.HandshakeTimeoutSeconds, 10);

  // The port is given as text, and PlainHttp is trimmed and lower-cased, so " Serve " is stored as
  // "serve".
  ASSERT_TRUE(Load(R"({"Server":{"Https":{"Enabled":true,"Port":"8443",
      "CertificateChainFile":"Resources/tls/chain.pem","KeyFile":"/etc/tls/key.pem",
      "PlainHttp":" Serve ","HandshakeTimeoutSeconds":3}},"Config":{}})"));
  EXPECT_TRUE(config_.Https.Enabled);
  EXPECT_EQ(config_.Https.Port, "8443");
  EXPECT_EQ(config_.Https.PlainHttp, "serve");
  EXPECT_EQ(config_.Https.HandshakeTimeoutSeconds, 3);
  // The field keeps the path as written; ResourcePath puts the base in front of a relative one and
  // returns an absolute one unchanged.
  EXPECT_EQ(config_.ResourcePath(config_.Https.CertificateChainFile),
            base_.path() + "Resources/tls/chain.pem");
  EXPECT_EQ(config_.ResourcePath(config_.Https.KeyFile), "/etc/tls/key.pem");

  // The last entry makes Https itself a number, so the section fails before any member is read.
  for (const char* https : {R"({"PlainHttp":"drop"})", R"({"HandshakeTimeoutSeconds":0})",
                            R"({"HandshakeTimeoutSeconds":"soon"})", "1"}) {
    SCOPED_TRACE(https);
    EXPECT_FALSE(Load(std::string(R"({"Server":{"Https":)") + https + R"(},"Config":{}})"));
  }
}

TEST_F(ConfigTest, MissingFileIsLogged) {
  // Called without Load, so neither file has been written.
  EXPECT_FALSE(config_.initParams());
  const std::string log = Log();
  EXPECT_NE(log.find(base_.path() + "Resources/config.json配置文件不存在"), std::string::npos);
}

// Title and server port are applied before session_timer fails to convert, and nothing is rolled
// back. A caller that gets false must not assume that the old settings are still in place.
TEST_F(ConfigTest, SettingsBeforeAFailureStayApplied) {
  EXPECT_FALSE(
      Load(R"({"AppTitle":"Half","Server":{"Port":"9000"},"Config":{"session_timer":"x"}})"));
  EXPECT_EQ(config_.AppTitle, "Half");
  EXPECT_EQ(config_.Port, "9000");
}

TEST_F(ConfigTest, DirectoryPrefixes) {
  ASSERT_TRUE(Load(R"({"Config":{"directory":[
      {"path":"admin\\user","permission":false},
      {"path":"","permission":"TRUE"},
      {"path":"/admin/user/","permission":true},
      {"path":"late","permission":false}]}})"));
  ASSERT_EQ(config_.directory_permission.size(), 2u) << "a duplicate prefix ends the list";
  EXPECT_EQ(config_.directory_permission[0].first, "/admin/user/");
  EXPECT_EQ(config_.directory_permission[1].first, "/");
  // "/admin/user/list" falls under the first prefix, which denies. With a capital A that prefix
  // does not match, since case counts, and the "/" entry allows it.
  EXPECT_FALSE(config_.check_directory_permission("/admin/user/list"));
  EXPECT_TRUE(config_.check_directory_permission("/Admin/user/list"));
  EXPECT_NE(Log().find("directory参数错误,服务启动失败"), std::string::npos);
}

TEST_F(ConfigTest, MimeTable) {
  // One entry can list several extensions separated by blanks. The lookup takes an extension with
  // or without its dot and gives empty text for an unknown one.
  ASSERT_TRUE(Load(R"({"Config":{}})", R"([{"Extensions":"html htm","MimeType":"text/html"},
      {"Extensions":"js","MimeType":"application/javascript"},
      {"Extensions":"json","MimeType":"application/json"}])"));
  EXPECT_EQ(config_.MimeTypeOf("htm"), "text/html");
  EXPECT_EQ(config_.MimeTypeOf(".json"), "application/json");
  EXPECT_EQ(config_.MimeTypeOf("js"), "application/javascript");
  EXPECT_EQ(config_.MimeTypeOf("exe"), "");

  EXPECT_TRUE(Load(R"({"Config":{}})", R"([{"Extensions":"css","MimeType":"text/css"},
      {"Extensions":"css","MimeType":"text/other"},{"Extensions":"png","MimeType":"image/png"}])"))
      << "a bad MIME table does not stop the start";
  // Reading stops at the second css, so the first css entry stays and png after it is not entered.
  EXPECT_EQ(config_.MimeEntries().size(), 1u);
  EXPECT_EQ(config_.MimeTypeOf("css"), "text/css");
  EXPECT_NE(Log().find(config_.mime_path + "配置文件加载失败"), std::string::npos);

  // The log already holds the message of the bad table, so the whole text is compared before and
  // after instead of searched.
  const std::string before = Log();
  EXPECT_TRUE(Load(R"({"Config":{}})", "  \n"));
  EXPECT_TRUE(config_.MimeEntries().empty());
  EXPECT_EQ(Log(), before) << "an empty MIME file loads without a message";
}

TEST_F(ConfigTest, EncipheredFile) {
  // {"Config":{"APP":"enc"}} under DES-ECB with the key "key123" (PKCS#7 padding), as hex.
  const char* cipher_hex = "ee3369fdabce1ce468d2d041a9fd98163316549d798822673940677c476fbc5b\n";
  // The password has to be set before the load, which deciphers the file with it.
  config_.setPassword("key123");
  ASSERT_TRUE(Load(cipher_hex));
  EXPECT_EQ(config_.App, "enc");

  config_.setPassword("wrong");
  EXPECT_FALSE(Load(cipher_hex));

  config_.setPassword("key123");
  // "zz33" is neither JSON nor hexadecimal, so the right password does not help. Both the cause
  // and the general load message are expected in the log.
  EXPECT_FALSE(Load("zz33"));
  const std::string log = Log();
  EXPECT_NE(log.find("Error: not a Hex String"), std::string::npos);
  EXPECT_NE(log.find(config_.config_path + "配置文件加载失败"), std::string::npos);
}

}  // namespace
}  // namespace quorlin
