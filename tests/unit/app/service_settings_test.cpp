// The service settings of config.json, the unit file syntax they are written
// in, and where an installed service finds its configuration key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/systemd_unit.h"
#include "app/win_service.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace {

// LoadFromConfig fills what is missing or blank with defaults: the name becomes quorlin, the
// display name follows the name, and the service starts automatically. Thus a Name of one blank
// with an empty DisplayName gives quorlin for both.
TEST(WinServiceTest, MembersOfTheConfiguration) {
  struct Case {
    const char* json;
    const char* name;
    const char* display_name;
    TStartType start_type;
  };
  // Start types are read without regard to letter case. Here auto and boot both mean automatic,
  // Manual and demand both manual, and own, Win32 or no ServiceType at all mean a process of its
  // own.
  const Case cases[] = {
      {"", "quorlin", "quorlin", TStartType::kAutomatic},
      {R"({"Name":"quorlin","DisplayName":"Quorlin server","ServiceType":"own","StartType":"auto"})",
       "quorlin", "Quorlin server", TStartType::kAutomatic},
      {R"({"Name":"shop-1","StartType":"Manual"})", "shop-1", "shop-1", TStartType::kManual},
      {R"({"Name":" ","DisplayName":"","StartType":"demand","ServiceType":"Win32"})", "quorlin",
       "quorlin", TStartType::kManual},
      {R"({"StartType":"DISABLED"})", "quorlin", "quorlin", TStartType::kDisabled},
      {R"({"StartType":"boot","Name":"web.app:2"})", "web.app:2", "web.app:2",
       TStartType::kAutomatic},
  };
  for (const Case& c : cases) {
    TMVCWinService service;
    service.LoadFromConfig(c.json);
    EXPECT_EQ(service.FSName, c.name) << c.json;
    EXPECT_EQ(service.FDisplayName, c.display_name) << c.json;
    EXPECT_EQ(service.FServiceType, TServiceType::kOwnProcess) << c.json;
    EXPECT_EQ(service.FStartType, c.start_type) << c.json;
    EXPECT_EQ(service.UnitName(), std::string(c.name) + ".service");
  }
}

// A value that cannot be honoured is refused, naming the member, and the
// settings stay as they were.
TEST(WinServiceTest, UnusableValuesAreRefused) {
  struct Case {
    std::string json;
    const char* message;
  };
  // The 248 letters fail by length alone: with .service added the unit name would have 256
  // characters, one more than systemd takes. An @ would make the unit a template.
  const Case cases[] = {
      {R"({"Name":"../etc/x"})", "WinService.Name"},
      {R"({"Name":"a b"})", "WinService.Name"},
      {R"({"Name":"-x"})", "WinService.Name"},
      {R"({"Name":"x@y"})", "WinService.Name"},
      {R"({"Name":")" + std::string(248, 'n') + R"("})", "WinService.Name"},
      {R"({"ServiceType":"shared"})", "WinService.ServiceType"},
      {R"({"StartType":"later"})", "WinService.StartType"},
      {"[1]", "not a JSON object"},
  };
  for (const Case& c : cases) {
    TMVCWinService service;
    // Values that differ from the defaults, so a load that reset the object before failing would
    // be noticed.
    service.setParam("kept", "Kept", "own", "manual");
    try {
      service.LoadFromConfig(c.json);
      // Reached only when nothing was thrown; the failure is recorded and the loop goes on with
      // the next case.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(service.FSName, "kept");
    EXPECT_EQ(service.FDisplayName, "Kept");
    EXPECT_EQ(service.FStartType, TStartType::kManual);
  }
}

// Quotes and backslashes get a backslash, and % is doubled because systemd reads it as the start
// of a specifier. A $ is doubled only in command arguments, where systemd expands variables:
// /srv/$HOME/ becomes /srv/$$HOME/ there and stays as it is in a path setting.
TEST(UnitFileTest, WordsSurviveTheUnitFileSyntax) {
  struct Case {
    const char* word;
    bool command_argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"/srv/site/", true, R"("/srv/site/")"},        {"/srv/my site/", true, R"("/srv/my site/")"},
      {R"(/srv/a"b\c/)", true, R"("/srv/a\"b\\c/")"}, {"/srv/100%/", false, R"("/srv/100%%/")"},
      {"/srv/$HOME/", true, R"("/srv/$$HOME/")"},     {"/srv/$HOME/", false, R"("/srv/$HOME/")"},
      {"/srv/'q'/", true, R"("/srv/'q'/")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteUnitWord(c.word, c.command_argument), c.quoted) << c.word;
  }
  // A line break would end the setting and turn the rest of the path into a setting of its own, so
  // control characters are refused, not escaped.
  EXPECT_THROW(QuoteUnitWord("/srv/a\nExecStartPre=/bin/evil", true), std::invalid_argument);
  EXPECT_THROW(QuoteUnitWord("/srv/a\tb", false), std::invalid_argument);
}

TEST(UnitFileTest, DescriptionStaysOnItsLine) {
  // A backslash at the end of a unit file line joins the next line to it. The final one is
  // therefore dropped together with the blank before it, and the percent sign is doubled.
  TUnitSettings settings{"Shop 50% \\", "/usr/bin/quorlin", "/srv/shop/", "/var/log/shop/", "", ""};
  const std::string unit = BuildUnitFile(settings);
  EXPECT_NE(unit.find("\nDescription=Shop 50%%\n"), std::string::npos) << unit;

  settings.description = "Shop\nExecStartPre=/bin/evil";
  EXPECT_THROW(BuildUnitFile(settings), std::invalid_argument);
}

// The service runs as its own account, never root, with room for many
// connections, and keeps its hardening.
TEST(UnitFileTest, RunsAsTheServiceAccountWithRoomForConnections) {
  const TUnitSettings settings{"Shop", "/usr/bin/quorlin", "/srv/shop/", "/var/log/shop/", "", ""};
  const std::string unit = BuildUnitFile(settings);
  // The line breaks around each text make the search match whole lines only, not part of a longer
  // setting.
  for (const char* line : {"User=quorlin", "Group=quorlin", "LimitNOFILE=65536",
                           "NoNewPrivileges=yes", "PrivateTmp=yes", "ProtectSystem=strict",
                           R"(ReadWritePaths="/srv/shop/" "/var/log/shop/")"}) {
    EXPECT_NE(unit.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                             << unit;
  }
}

TEST(UnitFileTest, UnusablePathsAreRefused) {
  const TUnitSettings good{"Shop", "/usr/bin/quorlin",     "/srv/shop/", "/var/log/shop/",
                           "",     "/etc/quorlin/shop.key"};
  // The unchanged settings have to be accepted first; otherwise the refusals below would say
  // nothing about the one field each of them changes.
  EXPECT_NE(BuildUnitFile(good).find("\nLoadCredential=config-key:/etc/quorlin/shop.key\n"),
            std::string::npos);
  // The last name has 36 characters, above the 32 that Linux allows, and a colon would split the
  // fields of the account file.
  for (const char* user : {"", "root\nUser=root", "Quorlin", "9lives", "a b", "q:x",
                           "an-account-name-longer-than-32-chars"}) {
    TUnitSettings settings = good;
    settings.user = user;
    EXPECT_THROW(BuildUnitFile(settings), std::invalid_argument) << user;
  }
  struct Case {
    const char* what;
    TUnitSettings settings;
  };
  // Each entry starts as a copy of the good settings and is spoiled in one field below, by index,
  // so both lists must keep the same order.
  Case cases[] = {{"relative program", good},
                  {"relative base", good},
                  {"empty log folder", good},
                  {"key path with a blank", good}};
  cases[0].settings.executable = "bin/quorlin";
  cases[1].settings.base_path = "site/";
  cases[2].settings.log_directory = "";
  cases[3].settings.config_key_file = "/etc/my keys/shop.key";
  for (const Case& c : cases) {
    EXPECT_THROW(BuildUnitFile(c.settings), std::invalid_argument) << c.what;
  }
}

// Sets or removes an environment variable for the life of the object.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, since setenv may invalidate the pointer
    // from getenv. If the variable was not set, old_ stays empty and the destructor removes it
    // instead of setting it to an empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// The variable wins over the credential file, the line end of the file is not part of the key, and
// with neither the key is empty.
TEST(ConfigKeyTest, FromTheEnvironmentOrTheServiceCredential) {
  testing::TempDir credentials;
  credentials.Write("config-key", "from-credential\r\n");
  testing::TempDir empty;
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> credentials_directory;
    const char* key;
  };
  const Case cases[] = {
      {"from-variable", credentials.path(), "from-variable"},
      {std::nullopt, credentials.path(), "from-credential"},
      {std::nullopt, empty.path(), ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Both objects live for one pass of the loop, so no case sees the variables of another.
    const TScopedVariable variable("QUORLIN_CONFIG_KEY", c.variable);
    const TScopedVariable directory("CREDENTIALS_DIRECTORY", c.credentials_directory);
    EXPECT_EQ(ConfigKeyFromEnvironment(), c.key);
  }
}

}  // namespace
}  // namespace quorlin
