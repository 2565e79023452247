/*
 * Holds what the drivers share: splitting a definition's parameter lines, logging ignored ones
 * once, and the one-by-one form of RunEach. SplitLinkParams puts names it does not know into
 * extra, from which a driver can pass them to ReportUnknownParam. RunEach relies on the driver's
 * own Run and opens no transaction itself.
 */
#include "db/driver_connection.h"

#include <mutex>
#include <set>

#include "common/log.h"
#include "common/text.h"

namespace quorlin {

TLinkParams SplitLinkParams(const TConnectionDef& def) {
  TLinkParams link;
  for (const std::string& line : def.Params) {
    // Only the first = separates, so Password=a=b yields the value a=b. A repeated known name
    // keeps its last value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    const std::string key = LowerCase(name);
    if (key == "driverid") continue;
    if (key == "server") {
      link.server = std::move(value);
    } else if (key == "port") {
      link.port = std::move(value);
    } else if (key == "database") {
      link.database = std::move(value);
    } else if (key == "user_name") {
      link.user = std::move(value);
    } else if (key == "password") {
      link.password = std::move(value);
    } else if (key == "characterset") {
      link.charset = std::move(value);
    } else {
      link.extra.emplace_back(name, std::move(value));
    }
  }
  return link;
}

void ReportUnknownParam(std::string_view def_name, std::string_view param) {
  static std::mutex mutex;
  const std::string key = std::string(def_name) + "\n" + std::string(param);
  {
    static std::set<std::string, std::less<>> reported;
    const std::lock_guard<std::mutex> lock(mutex);
    // insert reports false for a pair seen before; the lock ends with this block, so QueueLog runs
    // outside it.
    if (!reported.insert(key).second) return;
  }
  QueueLog(std::string(def_name) + " 的连接参数 " + std::string(param) + " 未被识别，已忽略");
}

int64_t TDriverConnection::RunEach(std::string_view sql,
                                   std::span<const std::vector<TBindValue>> param_rows,
                                   std::span<TDSMemTable* const> rows) {
  int64_t affected = 0;
  for (size_t i = 0; i < param_rows.size(); ++i) {
    affected += Run(sql, param_rows[i], rows.empty() ? nullptr : rows[i]).affected;
  }
  return affected;
}

}  // namespace quorlin
