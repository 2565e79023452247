// TController: the base class of every controller. The dispatch pipeline makes
// one instance per request, hands it the request, the response, the route's
// template folder and route key, calls CreateController, then Intercept, then
// one action. Actions read input through the Input operations and answer
// through the Show operations, which only set the response's content type,
// headers, status and content; the pipeline sends the response afterwards.
//
// An instance belongs to one request thread. The shared objects it reaches
// (page cache, session store) lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text_lists.h"
#include "http/request.h"
#include "http/response.h"
#include "route/controller_registry.h"
#include "session/session.h"
#include "view/tpl_render.h"

namespace quorlin {

// Input that cannot be read as the action needs it (a malformed JSON body, a
// parameter that does not convert): the pipeline answers 400 with what(),
// which names the parameter or the body but never repeats the client's text.
// An action may throw it too.
class TBadRequest : public std::runtime_error {
 public:
  // `logged`: what the log line adds (the client's text, escaped and cut).
  explicit TBadRequest(const std::string& message, std::string logged = {})
      : std::runtime_error(message), logged_(std::move(logged)) {}
  const std::string& logged() const { return logged_; }

 private:
  std::string logged_;
};

// True when the request body is to be read as JSON: its content type is
// application/json (or another "+json" type), or its trimmed text begins with
// "{" and ends with "}". Then `out` receives the parsed body; a body that does
// not parse throws TBadRequest. A blank body is no JSON body.
bool ReadJsonBody(const TRequest& request, TJsonValue& out);

class TController {
 public:
  TController() = default;
  virtual ~TController() = default;
  TController(const TController&) = delete;
  TController& operator=(const TController&) = delete;

  // true: the request was intercepted (the pipeline sends a redirect or a
  // client-error answer the interceptor prepared, otherwise a 404). The base
  // intercepts nothing.
  virtual bool Intercept() { return false; }
  // Sets WebPath to the configuration's BasePath, empties the template
  // variables and attaches the visitor's session. Requires Request and Response.
  // Every operation reads its settings from the request's configuration
  // snapshot (TRequest::Config), the one the pipeline bound for this request.
  virtual void CreateController();

  // Input.
  // The request body as text.
  std::string InputBody() const;
  // The request's parameters as one object, never null: the query fields when
  // the body is blank, the parsed body for a JSON object body (see
  // ReadJsonBody; one that does not parse throws TBadRequest), an empty object
  // for a JSON array body or a plain "[...]" body, else the form fields. Only
  // fields with a non-blank name and value are taken.
  IJObject InputToJSON() const;
  // The body parsed as a JSON array; null when it is not one.
  IJArray InputToJSONArray() const;
  // Member `param` of InputToJSON as text; "" when absent.
  std::string Input(std::string_view param) const;
  // Input parsed as a decimal integer; throws std::invalid_argument otherwise.
  int32_t InputInt(std::string_view param) const;
  // Path segment `index` after the route key (0 is the action); "" when absent.
  std::string InputByIndex(int index) const;

  // Template variables.
  // Stores `value` under `key`; a blank value is stored as a single blank.
  void SetAttr(std::string_view key, std::string_view value);
  // Stores the compact JSON text; a null value stores nothing. The template
  // reads an object's members and a list's elements without parsing the text
  // back.
  void SetAttr(std::string_view key, const IJObject& value);
  void SetAttr(std::string_view key, const IJArray& value);
  // The same for a value the controller built and gives up (an object or an
  // array; another kind stores its JSON text, a string with its quotes).
  void SetAttr(std::string_view key, TJsonValue value);
  // Stores a data set's JSON array text; requires a non-null data set.
  template <registry_detail::DataSetHandle D>
  void SetAttr(std::string_view key, const D& data_set) {
    if (!data_set) throw std::invalid_argument("SetAttr of a null data set");
    SetAttr(key, std::string_view(data_set->toJSONArray()));
  }

  // Output.
  // Cross-origin headers, text/html content.
  void ShowText(std::string_view text);
  // Cross-origin headers, application/json content.
  void ShowJSON(std::string_view json);
  // Requires a non-null value.
  void ShowJSON(const IJObject& json);
  void ShowJSON(const IJArray& json);
  // A null data set answers "[]".
  template <registry_detail::DataSetHandle D>
  void ShowJSON(const D& data_set) {
    ShowJSON(data_set ? std::string_view(data_set->toJSONArray()) : std::string_view("[]"));
  }
  // A result record (code and message) answers as Success does.
  template <registry_detail::ResultRecord R>
  void ShowJSON(const R& record) {
    Success(static_cast<int32_t>(record.code), record.message);
  }
  // application/xml content, no cross-origin headers.
  void ShowXML(std::string_view xml);
  // Renders the HTML template `htmlTpl` (relative to the template folder, or to
  // the template root when it begins with "/"; template_type is added when the
  // name has no "."). A missing template shows a short notice with its name.
  void Show(std::string htmlTpl);
  // Renders the XML template `xmlTpl` (".xml" added when the name has no "."),
  // found like Show finds HTML templates; a missing or empty one answers 404.
  void ShowXMLTpl(std::string xmlTpl);
  // Answers with the bytes of a file: an absolute name as given, a relative one
  // under BasePath + WebRoot (a name that leaves the web root throws).
  // `isDown` asks the browser to save it rather than show it.
  void ShowFile(std::string_view AFileName, bool isDown);
  // {"code":code,"message":msg}; a blank msg reads "操作成功" / "操作失败".
  void Success(int32_t code, std::string_view msg = {});
  void Fail(int32_t code, std::string_view msg = {});
  // Redirects to App + "/" + action + "/" + path (blank parts left out).
  void Redirect(std::string_view action, std::string_view path = {});

  // Utilities.
  // `str` as an SQL text literal: in single quotes, inner quotes doubled.
  static std::string Q(std::string_view str);
  static std::string GetGUID();
  // Stores the uploaded files in WebPath + filedir (WebPath + "upfile" when
  // blank; created when missing) and returns the new names joined with ",";
  // "" without uploads. Each file is named `filename` (+ its index from the
  // second file on) or a new GUID, followed by the client name's extension.
  // Throws when a file cannot be written.
  std::string UpFiles(std::string_view filedir, std::string_view filename);

  // The cross-origin headers of the configuration, on this controller's response.
  void SetCrossOriginHeaders();

  // Handed in by the pipeline before CreateController. ActionName is the name
  // of the action the route key names, as declared ("" when it names none), so
  // that Intercept knows what is about to run.
  TRequest* Request = nullptr;
  TResponse* Response = nullptr;
  std::string RouteUrl;
  std::string tplPath;
  std::string ActionName;

  TSession* Session() const { return session_.get(); }
  const std::string& WebPath() const { return web_path_; }
  const TNameValueList& PageParams() const { return page_params_; }

 private:
  // The template's name below the template root (extending tplPath as the
  // renderer expects), or "" when `name` is blank.
  std::string TemplateName(std::string name, std::string_view default_ext);
  // Loads and renders a template below the template root; "" when missing.
  std::string RenderTemplate(const std::string& name);

  TNameValueList page_params_;
  // The objects and arrays among page_params_, as values (see TTplParsedValues).
  TTplParsedValues page_parsed_;
  std::string web_path_;
  std::unique_ptr<TSession> session_;
};

}  // namespace quorlin
