/*
 * Gives an action its input and builds its answer. CreateController has to run once Request and
 * Response are set, since it opens the session on them and takes web_path_, from which UpFiles and
 * ShowXMLTpl build paths. Input and InputInt go through InputToJSON, which picks the body, the
 * form fields or the query. SetAttr collects page values as text, with a parsed copy beside it
 * where one can stand in, and RenderTemplate hands both to the parser. The Show methods then fill
 * the Response with a content type and content.
 */
#include "route/controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <unordered_map>

#include "common/random.h"
#include "common/text.h"
#include "common/url_codec.h"
#include "config/config.h"
#include "route/answer.h"
#include "route/request_path.h"
#include "view/page.h"
#include "view/tpl_parser.h"

namespace quorlin {

namespace {

// An object of the fields whose name and value are both non-blank. A repeated
// name keeps its last value, at the place of its last occurrence (as SetS one
// field after another would), but in linear time: a request may carry
// thousands of fields, and SetS searches the members it has already.
IJObject ObjectFromFields(const TFieldList& fields) {
  const auto kept = [](const THttpField& field) {
    return !TrimText(field.name).empty() && !TrimText(field.value).empty();
  };
  std::unordered_map<std::string_view, size_t> last;  // name -> index of its last kept field
  last.reserve(fields.Count());
  for (size_t i = 0; i < fields.Count(); ++i) {
    // A later field of the same name overwrites the index. For a=1, b=2, a=3 the map holds 2 for a
    // and 1 for b, and the second pass gives b=2, a=3.
    if (kept(fields[i])) last[fields[i].name] = i;
  }
  TJsonValue object = TJsonValue::Object();
  object.members().reserve(last.size());
  for (size_t i = 0; i < fields.Count(); ++i) {
    const THttpField& field = fields[i];
    if (kept(field) && last[field.name] == i) {
      object.Add(field.name, TJsonValue::String(field.value));
    }
  }
  return std::make_shared<TJObject>(std::move(object));
}

// The part of a path after its last "/" or "\".
std::string_view NamePart(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The media type of a Content-Type value names JSON: application/json or a
// "+json" type such as application/problem+json.
bool IsJsonMediaType(std::string_view content_type) {
  // Without a ";" find gives npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::string type = LowerCase(TrimText(content_type.substr(0, content_type.find(';'))));
  return type == "application/json" || type.ends_with("+json");
}

}  // namespace

// There are three outcomes: false for a blank body or one not taken as JSON, true with the value
// in `out`, and TBadRequest for a body that is typed as JSON or runs from "{" to "}" but does not
// parse. Use `out` only after true.
bool ReadJsonBody(const TRequest& request, TJsonValue& out) {
  const std::string body = request.Content();
  const std::string_view text = TrimText(body);
  if (text.empty()) return false;
  if (!IsJsonMediaType(request.ContentType()) && !(text.front() == '{' && text.back() == '}')) {
    return false;
  }
  if (!ParseJson(text, out)) throw TBadRequest("the request body is not valid JSON");
  return true;
}

void TController::CreateController() {
  web_path_ = Request->Config().BasePath;
  page_params_.Clear();
  session_ = std::make_unique<TSession>(*Request, *Response);
}

std::string TController::InputBody() const {
  return Request->Content();
}

// A blank body means the query is used, a JSON body gives its object, and other bodies are read as
// form fields. JSON that is not an object, or a body in square brackets, yields an empty object.
// The result is built anew at each call, and a malformed JSON body throws TBadRequest.
IJObject TController::InputToJSON() const {
  const std::string body = InputBody();
  if (TrimText(body).empty()) return ObjectFromFields(Request->QueryFields());
  TJsonValue parsed;
  if (ReadJsonBody(*Request, parsed)) {
    return parsed.IsObject() ? std::make_shared<TJObject>(std::move(parsed)) : NewJObject();
  }
  if (body.front() == '[' && body.back() == ']') return NewJObject();
  return ObjectFromFields(Request->ContentFields());
}

// The brackets are tested on the untrimmed body, so a trailing newline already gives nullptr.
// Callers must test for null.
IJArray TController::InputToJSONArray() const {
  const std::string body = InputBody();
  if (TrimText(body).empty() || body.front() != '[' || body.back() != ']') return nullptr;
  IJArray parsed = NewJArray(body);
  return parsed->A() != nullptr ? parsed : nullptr;
}

std::string TController::Input(std::string_view param) const {
  return InputToJSON()->GetS(param);
}

int32_t TController::InputInt(std::string_view param) const {
  const std::string text = Input(param);
  int32_t value = 0;
  const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The whole text has to be used up: "12a" stops at the "a" and throws, as does an empty text.
  if (text.empty() || error != std::errc() || stop != end) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return value;
}

std::string TController::InputByIndex(int index) const {
  const std::string path = Request->PathInfo();
  const std::string_view rest =
      path.size() > RouteUrl.size() ? std::string_view(path).substr(RouteUrl.size()) : "";
  // With RouteUrl "/user/" and path "/user/list/7" the segments are "list" and "7", so index 1
  // gives "7". A negative or too large index gives an empty text.
  const std::vector<std::string> segments = SplitDelimited(rest, '/');
  return index >= 0 && static_cast<size_t>(index) < segments.size() ? segments[index] : "";
}

void TController::SetAttr(std::string_view key, std::string_view value) {
  page_params_.Set(key, TrimText(value).empty() ? " " : value);
  // The parsed value kept for this key belonged to the old text; left in place, the parser would
  // be given one that no longer matches.
  if (const auto parsed = page_parsed_.find(key); parsed != page_parsed_.end()) {
    page_parsed_.erase(parsed);
  }
}

void TController::SetAttr(std::string_view key, const IJObject& value) {
  if (!value) return;
  if (const TJsonValue* object = value->O()) {
    SetAttr(key, TJsonValue(*object));
  } else {
    SetAttr(key, std::string_view(value->toJSON()));
  }
}

void TController::SetAttr(std::string_view key, const IJArray& value) {
  if (!value) return;
  if (const TJsonValue* array = value->A()) {
    SetAttr(key, TJsonValue(*array));
  } else {
    SetAttr(key, std::string_view(value->toJSON()));
  }
}

void TController::SetAttr(std::string_view key, TJsonValue value) {
  // The text goes first: this call drops the key's old parsed value, and after the insert below it
  // would drop the new one.
  SetAttr(key, std::string_view(value.ToJson()));
  // Only a value its text gives back exactly may stand for the text.
  if ((value.IsObject() || value.IsArray()) && ReadsBackUnchanged(value)) {
    page_parsed_.insert_or_assign(std::string(key), std::move(value));
  }
}

void TController::ShowText(std::string_view text) {
  SetCrossOriginHeaders();
  Response->SetContentType(ContentTypeWithCharset(Request->Config(), "text/html"));
  Response->SetContent(std::string(text));
}

void TController::ShowJSON(std::string_view json) {
  SetCrossOriginHeaders();
  Response->SetContentType(ContentTypeWithCharset(Request->Config(), "application/json"));
  Response->SetContent(std::string(json));
}

void TController::ShowJSON(const IJObject& json) {
  if (!json) throw std::invalid_argument("ShowJSON of a null object");
  ShowJSON(std::string_view(json->toJSON()));
}

void TController::ShowJSON(const IJArray& json) {
  if (!json) throw std::invalid_argument("ShowJSON of a null array");
  ShowJSON(std::string_view(json->toJSON()));
}

void TController::ShowXML(std::string_view xml) {
  Response->SetContentType(ContentTypeWithCharset(Request->Config(), "application/xml"));
  Response->SetContent(std::string(xml));
}

std::string TController::TemplateName(std::string name, std::string_view default_ext) {
  if (TrimText(name).empty()) return {};
  // A dot anywhere in the name counts as an extension: "list" with ".html" becomes "list.html",
  // while "list.txt" stays.
  const std::string ext = name.find('.') == std::string::npos ? std::string(default_ext) : "";
  name = TTool::UrlFmt(name);
  if (name.starts_with('/')) return name + ext;
  // The slash goes into the member itself, so RenderTemplate, called afterwards, passes tplPath to
  // the parser with it. With tplPath "user", the name "list" becomes "user/list" plus the
  // extension.
  if (!tplPath.empty()) tplPath += "/";
  return tplPath + name + ext;
}

std::string TController::RenderTemplate(const std::string& name) {
  const TConfig& config = Request->Config();
  std::string text = PageCache().LoadPage(
      TTool::PathFmt(config.BasePath + config.WebRoot + "/" + config.template_ + "/" + name),
      config);
  if (!text.empty())
    TTplParser().Parser(text, &page_params_, tplPath, TTplText::kPage, config, &page_parsed_);
  return text;
}

void TController::Show(std::string htmlTpl) {
  const std::string name = TemplateName(std::move(htmlTpl), Request->Config().template_type);
  if (name.empty()) return;
  std::string text;
  try {
    text = RenderTemplate(name);
    if (text.empty()) text = "<h1>模板文件不存在</h1><hr>" + name;
  } catch (...) {
    // When RenderTemplate throws, the assignment never took place and text is still empty, so the
    // Response gets an empty HTML body before the caller sees the error.
    Response->SetContentType(ContentTypeWithCharset(Request->Config(), "text/html"));
    Response->SetContent(text);
    throw;
  }
  Response->SetContentType(ContentTypeWithCharset(Request->Config(), "text/html"));
  Response->SetContent(std::move(text));
}

void TController::ShowXMLTpl(std::string xmlTpl) {
  SetCrossOriginHeaders();
  const std::string name = TemplateName(std::move(xmlTpl), ".xml");
  if (name.empty()) return;
  const std::string text = RenderTemplate(name);
  // Text of whitespace alone passes this test but not the next, so its XML answer is replaced by
  // the 404 page below.
  if (!text.empty()) ShowXML(text);
  if (!TrimText(text).empty()) return;
  const TConfig& config = Request->Config();
  Response->SetStatusCode(404);
  ShowText(TPage(web_path_ + config.WebRoot + "/" + config.Error404 + config.template_type)
               .Error404(name));
}

void TController::ShowFile(std::string_view AFileName, bool isDown) {
  // The name is checked in the form it is opened in: separators are made "/"
  // first, so no spelling of a ".." segment passes the check. Only a name the
  // controller gave as an absolute path ("/...") is taken as it is.
  const bool absolute = AFileName.starts_with('/');
  std::string name = TTool::PathFmt(AFileName);
  if (!absolute) {
    if (!IsSafeRequestPath(name)) {
      throw std::invalid_argument("file name leaves the web root: " + name);
    }
    const TConfig& config = Request->Config();
    name = TTool::PathFmt(config.BasePath + config.WebRoot + "/" + name);
  }
  // The file is not opened here: the content is its path, and kStaticFileMarker as the content
  // type sets that apart from ordinary content.
  Response->SetContentType(kStaticFileMarker);
  Response->SetContent(name);
  Response->SetCustomHeader("Content-Disposition", std::string(isDown ? "attachment" : "inline") +
                                                       ";filename=" + std::string(NamePart(name)));
}

// The code goes into the JSON body only; the HTTP status is left as it is.
void TController::Success(int32_t code, std::string_view msg) {
  const IJObject answer = NewJObject();
  answer->SetI("code", code);
  answer->SetS("message", TrimText(msg).empty() ? "操作成功" : msg);
  ShowJSON(answer);
}

void TController::Fail(int32_t code, std::string_view msg) {
  const IJObject answer = NewJObject();
  answer->SetI("code", code);
  answer->SetS("message", TrimText(msg).empty() ? "操作失败" : msg);
  ShowJSON(answer);
}

void TController::Redirect(std::string_view action, std::string_view path) {
  // App "/app", action "user" and path "list" give "/app/user/list"; with action and path blank
  // the target is "/app/".
  std::string url = Request->Config().App + "/";
  if (!TrimText(action).empty()) url += std::string(action) + "/";
  if (!TrimText(path).empty()) url += path;
  Response->SendRedirect(url);
  ShowText(url);
}

std::string TController::Q(std::string_view str) {
  return QuotedSQL(str);
}

std::string TController::GetGUID() {
  return TTool::GetGUID();
}

std::string TController::UpFiles(std::string_view filedir, std::string_view filename) {
  const TFileList& files = Request->Files();
  if (files.empty()) return {};
  const std::string_view folder = TrimText(filedir);
  const std::string dir = web_path_ + (folder.empty() ? "upfile" : std::string(folder));
  // A folder that already exists is accepted. mkdir makes one level only, so the parent folder
  // must be there.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create the upload folder " + dir);
  }
  const std::string_view base = TrimText(filename);
  std::string names;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string_view original = NamePart(files[i].FileName);
    // The extension starts at the first dot, so "a.tar.gz" gives ".tar.gz"; a name without a dot
    // is appended whole. With base "photo", two PNG files are stored as "photo.png" and
    // "photo1.png".
    const size_t dot = original.find('.');
    const std::string_view ext = dot == std::string_view::npos ? original : original.substr(dot);
    const std::string stored =
        (base.empty() ? GetGUID() : std::string(base) + (i > 0 ? std::to_string(i) : "")) +
        std::string(ext);
    std::ofstream out(dir + "/" + stored, std::ios::binary | std::ios::trunc);
    out.write(files[i].Content.data(), static_cast<std::streamsize>(files[i].Content.size()));
    // Files written earlier in the loop stay on disk when a later one fails.
    if (!out) throw std::runtime_error("cannot write the uploaded file " + stored);
    names += (i > 0 ? "," : "") + stored;
  }
  return names;
}

void TController::SetCrossOriginHeaders() {
  // The qualifier picks the free function; unqualified, the name would find this member, which
  // takes no argument.
  quorlin::SetCrossOriginHeaders(*Response);
}

}  // namespace quorlin
