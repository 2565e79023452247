// A resource base in a temporary folder for the MVC tests: points the
// process-wide configuration at it with the shipped defaults (web root
// "WebRoot", templates in "view", ".html" templates, a small MIME table) and
// empties the page cache. Tests change single settings afterwards.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "support/temp_dir.h"
#include "view/page.h"

namespace quorlin::testing {

class TMvcSite {
 public:
  TMvcSite() {
    dir.Write("Resources/mime.json", R"([{"Extensions":"html htm","MimeType":"text/html"},)"
                                     R"({"Extensions":"css","MimeType":"text/css"},)"
                                     R"({"Extensions":"js","MimeType":"application/javascript"},)"
                                     R"({"Extensions":"txt","MimeType":"text/plain"}])");
    EditConfig([this](TConfig& config) {
      config.BasePath = dir.path();
      config.WebRoot = "WebRoot";
      config.template_ = "view";
      config.template_type = ".html";
      config.document_charset = "utf-8";
      config.App = "";
      config.suffix = ".html";
      config.open_debug = false;
      config.open_cache = true;
      config.cache_max_age = "31536000";
      config.session_start = true;
      config.SessionToRedis = false;
      config.session_timer = 30;
      config.sessoin_name = "__guid_session";
      config.Error404 = "404";
      config.Error500 = "500";
      config.leftFmt = "#{";
      config.rightFmt = "}";
      config.template_autoescape = false;
      config.Corss_Origin = {"*", "Content-Type", "GET, POST", false};
      config.directory_permission = {{"/view", false}};
      config.mime_path = dir.path() + "Resources/mime.json";
      config.read_mime();
    });
    PageCache().Clear();
    SQLCache().Clear();
  }

  // Writes a file below the web root ("css/app.css") or the template root
  // ("view/user/index.html" is WebRoot/view/user/index.html).
  void WriteWeb(std::string_view name, std::string_view text) const {
    dir.Write("WebRoot/" + std::string(name), text);
  }
  std::string WebFile(std::string_view name) const {
    return dir.path() + "WebRoot/" + std::string(name);
  }

  TempDir dir;
};

}  // namespace quorlin::testing
