#include "config/config_edit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "config/config_cipher.h"

namespace quorlin {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Walks a JSON text far enough to find where members and their values sit.
// The text has been parsed successfully before, so the scanner only needs to
// follow well-formed JSON.
class TJsonScanner {
 public:
  explicit TJsonScanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  char Peek() {
    SkipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error("config.json: unexpected text");
    ++pos_;
  }
  // A string's raw text between its quotes (escapes left as written).
  std::string_view String() {
    Expect('"');
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    const std::string_view raw = text_.substr(start, pos_ - start);
    Expect('"');
    return raw;
  }
  void SkipValue() {
    const char c = Peek();
    if (c == '"') {
      String();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      if (Peek() == close) {
        ++pos_;
        return;
      }
      while (true) {
        if (close == '}') {
          String();
          Expect(':');
        }
        SkipValue();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect(close);
        return;
      }
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' &&
             text_[pos_] != ']') {
        ++pos_;
      }
    }
  }

  // Where an object's members start and the value of one member sits.
  struct TObjectPlaces {
    size_t after_open = 0;  // just behind "{"
    bool empty = true;
    std::optional<std::pair<size_t, size_t>> member_value;  // [begin, end)
  };
  // Reads the object at the current position; records the value of `name`.
  TObjectPlaces Object(std::string_view name) {
    TObjectPlaces places;
    Expect('{');
    places.after_open = pos_;
    if (Peek() == '}') {
      ++pos_;
      return places;
    }
    places.empty = false;
    while (true) {
      const std::string_view key = String();
      Expect(':');
      Peek();
      const size_t begin = pos_;
      if (key == name && !places.member_value) {
        SkipValue();
        places.member_value = std::pair{begin, pos_};
      } else {
        SkipValue();
      }
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      Expect('}');
      return places;
    }
  }
  void MoveTo(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string Quoted(std::string_view value) {
  return TJsonValue::String(std::string(value)).ToJson();
}

// Replaces the file at `path` with `bytes`. An existing file keeps its owner
// and group (root editing the file of a service account must not take it
// from the service) and its mode narrowed by `mode_mask`; a new file is made
// readable by its owner only.
void ReplaceKeepingOwner(const std::string& path, std::string_view bytes, mode_t mode_mask) {
  struct stat old_file {};
  const bool existed = ::stat(path.c_str(), &old_file) == 0;
  ReplaceFileAtomically(path, bytes, existed ? (old_file.st_mode & mode_mask) : 0600);
  if (existed && (old_file.st_uid != ::geteuid() || old_file.st_gid != ::getegid()) &&
      ::chown(path.c_str(), old_file.st_uid, old_file.st_gid) != 0) {
    throw std::runtime_error(path + " was written but could not be given back to its owner");
  }
}

}  // namespace

std::string WithConfigString(std::string_view text, std::string_view section,
                             std::string_view member, std::string_view value) {
  std::string bom;
  if (text.starts_with(kUtf8Bom)) {
    bom = kUtf8Bom;
    text.remove_prefix(kUtf8Bom.size());
  }
  TJsonValue parsed;
  if (!ParseJson(text, parsed) || !parsed.IsObject()) {
    throw std::runtime_error("config.json is not a JSON object");
  }
  const TJsonValue* section_value = parsed.Find(section);
  if (section_value != nullptr && !section_value->IsObject()) {
    throw std::runtime_error("config.json: " + std::string(section) + " is not an object");
  }

  std::string out(text);
  TJsonScanner scanner(text);
  const auto top = scanner.Object(section);
  if (!top.member_value) {
    const std::string added = "\n  " + Quoted(section) + ": {\n    " + Quoted(member) + ": " +
                              Quoted(value) + "\n  }" + (top.empty ? "\n" : ",");
    out.insert(top.after_open, added);
    return bom + out;
  }
  scanner.MoveTo(top.member_value->first);
  const auto inner = scanner.Object(member);
  if (inner.member_value) {
    const auto [begin, end] = *inner.member_value;
    out.replace(begin, end - begin, Quoted(value));
  } else {
    out.insert(inner.after_open,
               "\n    " + Quoted(member) + ": " + Quoted(value) + (inner.empty ? "\n  " : ","));
  }
  return bom + out;
}

void StoreConfigString(const std::string& path, std::string_view section, std::string_view member,
                       std::string_view value) {
  std::string text;
  if (!ReadWholeFile(path, text)) throw std::runtime_error(path + " cannot be read");
  const std::string changed = WithConfigString(text, section, member, value);
  // The file may now hold a secret: other users lose what access they had;
  // owner and group keep theirs, so a service account in the group still reads it.
  ReplaceKeepingOwner(path, changed, 07770);
}

void StoreSettingsText(const std::string& path, std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  ReplaceKeepingOwner(path, std::string(kUtf8Bom) + std::string(text), 07777);
}

void StoreConfigFileText(const std::string& path, std::string_view text,
                         std::string_view password) {
  if (IsBlank(password)) return StoreSettingsText(path, text);
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  ReplaceKeepingOwner(path, SealConfigText(text, password), 07777);
}

}  // namespace quorlin
