// The Debian package ships a unit file of its own (packaging/debian/
// quorlin.service): its paths are the package's, but it must run the service
// as hardened as the unit `quorlin --install-service` writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/systemd_unit.h"

namespace quorlin {
namespace {

// "Section/Key" -> value of each setting line.
std::map<std::string, std::string> Settings(std::istream& unit) {
  std::map<std::string, std::string> settings;
  std::string section;
  std::string line;
  while (std::getline(unit, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      settings[section + line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return settings;
}

TEST(PackageUnitTest, HasEverySettingTheInstalledServiceHas) {
  const char* source = std::getenv("QUORLIN_SOURCE_DIR");
  std::ifstream packaged(std::string(source ? source : ".") + "/packaging/debian/quorlin.service");
  ASSERT_TRUE(packaged) << "packaging/debian/quorlin.service is missing";
  const auto package = Settings(packaged);

  TUnitSettings settings;
  settings.description = "Quorlin web-application server";
  settings.executable = "/usr/bin/quorlin";
  settings.base_path = "/usr/share/quorlin/site/";
  settings.log_directory = "/var/log/quorlin/";
  std::istringstream written(BuildUnitFile(settings));

  for (const auto& [key, value] : Settings(written)) {
    // The package's own paths: the program, the site and what it may write.
    if (key == "[Service]ExecStart" || key == "[Service]ReadWritePaths") continue;
    const auto found = package.find(key);
    ASSERT_NE(found, package.end()) << key << " is missing from the package's unit";
    EXPECT_EQ(found->second, value) << key;
  }
  EXPECT_EQ(package.at("[Service]ExecStart"),
            "/usr/bin/quorlin --service --base /usr/share/quorlin/site/");
  EXPECT_EQ(package.at("[Service]ReadWritePaths"), "/var/lib/quorlin /var/log/quorlin");
}

}  // namespace
}  // namespace quorlin
