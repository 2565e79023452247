/*
 * Holds the column limits as constant arrays and tests request values against them. CheckFields
 * and CheckField find the limit by table and column, ask FieldProblem for a message and throw it
 * as a TRefusal with status 400. A table or column without an entry passes untested, so a new
 * column is checked only once it is listed here. RefuseOversizedBackOfficeBody stands apart: it
 * writes the 413 answer itself and reports that by returning true.
 */
#include "backoffice/field_limits.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "config/config.h"
#include "http/request.h"
#include "http/response.h"
#include "route/answer.h"
#include "route/controller_registry.h"
#include "route/refusal.h"

namespace quorlin {
namespace {

using enum TFieldKind;

// Every table keeps its key as a whole number.
constexpr TFieldLimit kId{"id", "编号", kInteger, 0};

// The 0 given as size for integer columns is never compared, because FieldProblem returns for them
// before it reaches the length test.
constexpr std::array kUsers{
    kId,
    TFieldLimit{"username", "用户名", kText, 50},
    // The password as typed; the column keeps its verifier.
    TFieldLimit{"pwd", "密码", kText, 255},
    TFieldLimit{"realname", "姓名", kText, 50},
    TFieldLimit{"roleid", "角色", kInteger, 0},
    TFieldLimit{"sex", "性别", kText, 10},
    TFieldLimit{"phone", "手机号", kText, 20},
    TFieldLimit{"idcard", "身份证号", kText, 30},
    TFieldLimit{"uptime", "更新时间", kText, 30},
    TFieldLimit{"userstate", "用户状态", kText, 20},
};

constexpr std::array kRoles{
    kId,
    TFieldLimit{"rolename", "角色名称", kText, 50},
    TFieldLimit{"pid", "上级角色", kInteger, 0},
    TFieldLimit{"menus", "菜单权限", kText, 2000},
    TFieldLimit{"vxmenus", "微信菜单权限", kText, 2000},
    TFieldLimit{"model", "业务模型权限", kText, 2000},
};

constexpr std::array kMenus{
    kId,
    TFieldLimit{"menuname", "菜单名称", kText, 50},
    TFieldLimit{"url", "菜单地址", kText, 200},
    TFieldLimit{"pid", "上级菜单", kInteger, 0},
    TFieldLimit{"ico", "图标", kText, 50},
    TFieldLimit{"sno", "排序号", kInteger, 0},
};

constexpr std::array kModels{
    kId,
    TFieldLimit{"name", "业务名称", kText, 100},
    TFieldLimit{"memo", "业务描述", kFreeText, 500},
};

constexpr std::array kFactories{
    kId,
    TFieldLimit{"name", "单位名称", kText, 100},
    TFieldLimit{"phone", "联系电话", kText, 20},
    TFieldLimit{"contact", "联系人", kText, 50},
    TFieldLimit{"address", "地址", kText, 200},
};

constexpr std::array kDevices{
    kId,
    TFieldLimit{"DeviceID", "设备编号", kText, 50},
    TFieldLimit{"FactoryID", "所属单位", kInteger, 0},
    TFieldLimit{"factory", "单位名称", kText, 100},
    TFieldLimit{"devicename", "设备名称", kText, 100},
    TFieldLimit{"memo", "备注", kFreeText, 500},
    TFieldLimit{"uptime", "更新时间", kText, 30},
};

// Holds only a view of the fields, so the array behind it has to outlive it; the constexpr arrays
// above last for the whole run.
struct TTableLimits {
  std::string_view table;
  std::span<const TFieldLimit> fields;
};

// Both menu tables point at kMenus, so a limit changed there changes for the two of them at once.
constexpr std::array kTables{
    TTableLimits{"tb_users", kUsers},    TTableLimits{"dict_role", kRoles},
    TTableLimits{"dict_menu", kMenus},   TTableLimits{"dict_vxmenu", kMenus},
    TTableLimits{"tb_model", kModels},   TTableLimits{"tb_factory", kFactories},
    TTableLimits{"tb_device", kDevices},
};

// Eighteen digits fit a signed 64-bit integer whatever they are, since its largest value has
// nineteen; counting digits thus replaces an overflow test.
constexpr size_t kMaxIntegerDigits = 18;

bool IsAllowedControl(char c, TFieldKind kind) {
  return kind == kFreeText && (c == '\t' || c == '\n' || c == '\r');
}

// Blank text passes, so a caller that needs a value must test for it separately, as
// TDeviceService::save does for FactoryID. One sign is removed before the digits are counted: a
// minus with 18 digits passes, one with 19 does not, and "+-5" fails on its second sign.
bool IsWholeNumber(std::string_view text) {
  text = TrimText(text);
  if (text.empty()) return true;
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  return text.size() <= kMaxIntegerDigits && IsDigits(text);
}

}  // namespace

std::span<const TFieldLimit> FieldLimitsOf(std::string_view table) {
  for (const TTableLimits& limits : kTables) {
    if (SameText(limits.table, table)) return limits.fields;
  }
  return {};
}

// The loop variable is a reference into the constant array, so the returned address stays valid
// after the span is gone. Copying the element in the loop would leave callers with a dangling
// pointer.
const TFieldLimit* FieldLimitOf(std::string_view table, std::string_view column) {
  for (const TFieldLimit& limit : FieldLimitsOf(table)) {
    if (SameText(limit.column, column)) return &limit;
  }
  return nullptr;
}

std::optional<std::string> FieldProblem(const TFieldLimit& limit, std::string_view value) {
  const std::string display(limit.display);
  const bool control = std::ranges::any_of(value, [&](char c) {
    // Where char is signed, the bytes of a Chinese character are negative and would count as below
    // 0x20; the cast keeps such text from being refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 || byte == 0x7F) && !IsAllowedControl(c, limit.kind);
  });
  // Applies to integer columns too, so "12" followed by a line break is refused here, before
  // IsWholeNumber gets to trim anything.
  if (control) return display + "不能包含控制字符";
  if (limit.kind == kInteger) {
    if (!IsWholeNumber(value)) return display + "必须是整数";
    return std::nullopt;
  }
  // Validity comes first so that the count below is made on well-formed text. The limit is in
  // characters, not bytes: 50 Chinese characters of three bytes each fit a limit of 50.
  if (!IsValidUtf8(value)) return display + "含有无效的字符";
  if (Utf8Characters(value) > limit.max_characters) {
    return display + "不能超过" + std::to_string(limit.max_characters) + "个字符";
  }
  return std::nullopt;
}

void CheckFields(std::string_view table, const IJObject& map) {
  if (!map || map->O() == nullptr) return;
  // Stops at the first member that does not fit, so a request with two bad fields reports only the
  // earlier one in member order.
  for (const TJsonValue::Member& member : map->O()->members()) {
    const TFieldLimit* limit = FieldLimitOf(table, member.first);
    if (limit == nullptr) continue;
    if (const auto problem = FieldProblem(*limit, member.second.ValueText())) {
      throw TRefusal(400, *problem);
    }
  }
}

void CheckField(std::string_view table, std::string_view column, std::string_view value) {
  const TFieldLimit* limit = FieldLimitOf(table, column);
  if (limit == nullptr) return;
  if (const auto problem = FieldProblem(*limit, value)) throw TRefusal(400, *problem);
}

bool RefuseOversizedBackOfficeBody(const TRequest& request, TResponse& response) {
  const int64_t limit = request.Config().BackOffice.MaxBodySize;
  const int64_t declared = request.ContentLength();
  // A body sent in chunks declares no length: its bytes are counted.
  const int64_t size = declared > 0 ? declared : static_cast<int64_t>(request.RawContent().size());
  // A body of exactly `limit` bytes is accepted. The refusal message shows the limit divided by
  // 1024 and rounded down, so 65536 appears as 64KB.
  if (size <= limit) return false;
  response.SetStatusCode(413);
  response.SetContentType(ContentTypeWithCharset(request.Config(), "application/json"));
  response.SetContent(
      ResultRecordJson(-1, "提交的数据过大，不能超过" + std::to_string(limit / 1024) + "KB"));
  return true;
}

}  // namespace quorlin
