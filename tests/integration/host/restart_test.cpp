// Restarting the server in the process with a changed config.json while
// clients keep asking: the host's start order (stop, load and publish the
// configuration, register its database definitions, start) must leave no
// request on the old definitions once the new server answers, and no data
// race (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mvc_app.h"
#include "common/json.h"
#include "db/db.h"
#include "route/controller.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace quorlin {
namespace testing {

// Answers the name kept in the marker table of the default database.
class TRestartProbeController : public TController {
 public:
  std::string which() {
    IConn conn = NewConn();
    const IDataSet rows = conn->DB().Query("select name from marker");
    return rows && !rows->isEmpty() ? rows->GetS("name") : "none";
  }
};

QUORLIN_CONTROLLER(TRestartProbeController, TController) {
  c.Route("probe", "probe");
  c.Action("which", &TRestartProbeController::which);
}

namespace {

using namespace std::chrono_literals;

// A resource base whose config.json names `port` and the SQLite file `db`.
void WriteConfig(const TempDir& base, uint16_t port, const std::string& db) {
  TJsonValue config = TJsonValue::Object();
  TJsonValue server = TJsonValue::Object();
  server.Add("Port", TJsonValue::String(std::to_string(port)));
  server.Add("ChildThreadCount", TJsonValue::Number("2"));
  config.Add("Server", std::move(server));
  TJsonValue settings = TJsonValue::Object();
  settings.Add("open_debug", TJsonValue::Bool(false));
  config.Add("Config", std::move(settings));
  TJsonValue definition = TJsonValue::Object();
  definition.Add("DriverID", TJsonValue::String("SQLite"));
  definition.Add("Database", TJsonValue::String(db));
  TJsonValue databases = TJsonValue::Object();
  databases.Add("MYDB", std::move(definition));
  config.Add("DBConfig", std::move(databases));
  base.Write("Resources/config.json", config.ToJson());
}

void MakeMarkerDatabase(const TempDir& base, const std::string& file, const std::string& name) {
  int status = -1;
  const std::string output =
      RunProgram({"sqlite3", base.path() + file,
                  "create table marker (name text); insert into marker values ('" + name + "');"},
                 &status);
  ASSERT_EQ(status, 0) << output;
}

// The probe's answer; "" when nothing answered (a server between stop and start).
std::string Probe(uint16_t port) {
  try {
    const std::optional<THttpReply> reply = Fetch(port, "GET", "/probe/which");
    return reply && reply->status == 200 ? reply->body : "";
  } catch (const std::runtime_error&) {
    return "";
  }
}

TEST(ServerRestartTest, ARestartWithAChangedConfigurationUsesTheNewDefinition) {
  const TempDir base;
  ::setenv("QUORLIN_LOG_DIR", (base.path() + "Log/").c_str(), 1);
  base.Write("Resources/mime.json", R"([{"Extensions":"txt","MimeType":"text/plain"}])");
  MakeMarkerDatabase(base, "a.db", "A");
  MakeMarkerDatabase(base, "b.db", "B");
  const uint16_t first_port = FindFreePort();
  WriteConfig(base, first_port, "a.db");

  MVCApp().Prepare("", base.path());
  ASSERT_EQ(StartServer(), std::to_string(first_port));
  ASSERT_EQ(Probe(first_port), "A");

  // Clients ask all through the restart; each keeps what it heard from which port.
  std::atomic<uint16_t> port{first_port};
  std::atomic<bool> stop{false};
  std::vector<std::map<std::string, int>> heard(4);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < heard.size(); ++i) {
    clients.emplace_back([&, i] {
      while (!stop.load()) {
        const uint16_t target = port.load();
        const std::string answer = Probe(target);
        if (!answer.empty()) ++heard[i][std::to_string(target) + ":" + answer];
      }
    });
  }
  std::this_thread::sleep_for(300ms);

  uint16_t second_port = FindFreePort();
  while (second_port == first_port) second_port = FindFreePort();
  WriteConfig(base, second_port, "b.db");
  EXPECT_EQ(StartServer(), std::to_string(second_port));
  port = second_port;
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(Probe(second_port), "B");
  EXPECT_EQ(Probe(first_port), "") << "the old server still answers";
  for (const auto& answers : heard) {
    for (const auto& [key, count] : answers) {
      EXPECT_TRUE(key == std::to_string(first_port) + ":A" ||
                  key == std::to_string(second_port) + ":B")
          << key << " x" << count;
    }
  }
  StopServer();
}

}  // namespace
}  // namespace testing
}  // namespace quorlin
