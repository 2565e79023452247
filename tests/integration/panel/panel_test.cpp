// The control-panel window driven like an operator drives it, against the
// real server in this process: each case gets a copy of the shipped site on a
// free port, a window whose outside calls (browser, question box) are
// captured, and clicks its buttons by their control names.
//
// Run with QT_QPA_PLATFORM=offscreen. The function `screenshots` runs only
// when QUORLIN_PANEL_SCREENSHOTS names a folder (under Xvfb): it saves one
// picture per tab there. With QUORLIN_PANEL_INSTALL_DIR it lays the site out
// there as installed (README.md beside site/), so that the status line shows
// that folder and no build folder; docs/control-panel.png is the log tab
// (panel-1-ts3.png) made with QUORLIN_PANEL_INSTALL_DIR=/srv/quorlin.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/front_ends.h"
#include "app/mvc_app.h"
#include "app/panel_commands.h"
#include "common/datetime.h"
#include "common/json.h"
#include "common/log.h"
#include "config/config.h"
#include "config/config_edit.h"
#include "net/net_syn.h"
#include "panel/mvc_main.h"
#include "session/session_pool.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "view/page.h"

namespace quorlin {
namespace {

using testing::TempDir;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The body of GET `target`; "" when nothing answered.
std::string Get(uint16_t port, const std::string& target) {
  try {
    const std::optional<testing::THttpReply> reply = testing::Fetch(port, "GET", target);
    // No reply, a runtime_error and an empty body all come out as "", so the cases read an empty
    // result as "the server is not answering" and ask for a path whose body is never empty when it
    // runs.
    return reply ? reply->body : "";
  } catch (const std::runtime_error&) {
    return "";
  }
}

}  // namespace

// Qt Test runs each private slot as a case and calls `cleanup` after it; a slot named `x_data`
// supplies the rows for `x`. A case calls MakeSite, then OpenWindow, since the window works on the
// configuration loaded by then, and after that acts through Click, Select and the control texts.
// The server, configuration, caches and session pool are process-wide, so whatever `cleanup` and
// MakeSite do not reset carries over into the next case.
class TPanelTest : public QObject {
  Q_OBJECT

 private:
  // Replaced by the next MakeSite, not cleared in `cleanup`, so the folder is still there when the
  // last log lines are flushed.
  std::unique_ptr<TempDir> site_;
  uint16_t port_ = 0;
  std::unique_ptr<TMVCMain> window_;
  std::vector<QUrl> opened_;
  std::vector<QString> asked_;
  std::vector<QString> informed_;
  // What the question box returns. The hook reads it at the moment of asking, so a case sets it
  // before the click that asks.
  bool answer_ = false;

  // A site copy whose config.json listens on a free port, changed by `edit`,
  // published as the live configuration.
  void MakeSite(const std::function<void(TJsonValue&)>& edit) {
    site_ = std::make_unique<TempDir>();
    testing::CopyShippedSite(*site_);
    port_ = testing::FindFreePort();
    // The port is stored as a JSON string. Both switches are turned off so that, by default, a
    // case starts the server itself and closing is not in debug mode.
    testing::EditSiteConfig(*site_, [&](TJsonValue& config) {
      *config.Find("Server")->Find("Port") = TJsonValue::String(std::to_string(port_));
      TJsonValue& settings = *config.Find("Config");
      *settings.Find("auto_start") = TJsonValue::Bool(false);
      *settings.Find("open_debug") = TJsonValue::Bool(false);
      // Runs last, so a case can turn back on what was just switched off. Passing nullptr gives an
      // empty function, which is skipped here.
      if (edit) edit(config);
    });
    // Lines an earlier case queued belong in that case's folder; written late
    // (a busy machine), they would make a log file of this one.
    LogThread().Flush();
    ::setenv("QUORLIN_LOG_DIR", (site_->path() + "Log/").c_str(), 1);
    // LoadConfig takes no path, so the application has to be pointed at the copy first; otherwise
    // it would load the configuration of the previous site.
    MVCApp().Prepare("", site_->path());
    QVERIFY(LoadConfig());
  }

  void OpenWindow(const QString& title = "[test]Quorlin") {
    // The hooks capture `this` and append to the vectors, so no real browser or modal dialog
    // opens, which would block an unattended run.
    TPanelHooks hooks;
    hooks.open_url = [this](const QUrl& url) { opened_.push_back(url); };
    hooks.ask = [this](const QString& text) {
      asked_.push_back(text);
      return answer_;
    };
    hooks.inform = [this](const QString& text) { informed_.push_back(text); };
    window_ = std::make_unique<TMVCMain>(title, hooks);
    window_->show();
    // Runs the event loop until the window is on screen. The cases check the effects of an
    // automatic start right after this call.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  template <typename T>
  T* Control(const char* name) {
    // The lookup needs both the object name and the type to match. A miss aborts the whole run
    // through qFatal, so callers use the result without a null check.
    T* control = window_->findChild<T*>(name);
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }

  void Click(const char* button) {
    // Delivers a real press and release before returning, so the button's handler has normally run
    // by the next line. A disabled button ignores it, as it would for an operator.
    QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
  }

  QString Port() { return Control<QLineEdit>("edtport")->text(); }

  QStringList Items(const char* list) {
    QStringList items;
    auto* widget = Control<QListWidget>(list);
    for (int i = 0; i < widget->count(); ++i) items << widget->item(i)->text();
    return items;
  }

  // Selects the first line of `list` that contains `part`.
  bool Select(const char* list, const QString& part) {
    // When nothing matches, the current row stays as it was; callers check the result so that a
    // remove button does not act on another line.
    auto* widget = Control<QListWidget>(list);
    for (int i = 0; i < widget->count(); ++i) {
      if (widget->item(i)->text().contains(part)) {
        widget->setCurrentRow(i);
        return true;
      }
    }
    return false;
  }

 private slots:
  // Runs after every case and every data row, failed ones included. The flush comes after the
  // window and server are gone, so that lines they queued while closing are written too.
  void cleanup() {
    window_.reset();
    StopServer();
    LogThread().Flush();  // queued lines go to this case's log folder
    opened_.clear();
    asked_.clear();
    informed_.clear();
    answer_ = false;
  }

  void autoStartStartsTheServerWhenShown() {
    MakeSite([](TJsonValue& config) {
      *config.Find("Config")->Find("auto_start") = TJsonValue::Bool(true);
    });
    OpenWindow();
    // The one button both starts and stops, and its caption names the next action: 停止 (stop) while
    // running, 启动 (start) while stopped.
    QCOMPARE(Control<QPushButton>("btnStart")->text(), QString("停止"));
    QCOMPARE(Port(), QString::number(port_));
    QVERIFY(!Get(port_, "/verifycode").empty());
    QVERIFY(Control<QPlainTextEdit>("mmoConfig")->toPlainText().contains("\"Server\""));
    QVERIFY(Control<QPlainTextEdit>("mmoMIME")->toPlainText().contains("MimeType"));

    Click("btnStart");
    QCOMPARE(Control<QPushButton>("btnStart")->text(), QString("启动"));
    // The port field doubles as the state: the real port while running, 0 after a stop, -1 after a
    // failed start.
    QCOMPARE(Port(), QString("0"));
    QVERIFY(Get(port_, "/verifycode").empty());
  }

  void browserButtonOpensTheAppAddress() {
    MakeSite([](TJsonValue& config) {
      *config.Find("Config")->Find("APP") = TJsonValue::String("shop");
    });
    OpenWindow();
    QVERIFY(!ServerRunning());
    Click("ButtonOpenBrowser");  // stopped: starts first
    QVERIFY(ServerRunning());
    QCOMPARE(Control<QPushButton>("btnStart")->text(), QString("停止"));
    QCOMPARE(opened_.size(), size_t{1});
    QCOMPARE(opened_[0].toString(), QString("http://localhost:%1/shop/").arg(port_));
  }

  void browserButtonWithoutAppOpensTheRoot() {
    MakeSite(nullptr);
    OpenWindow();
    Click("ButtonOpenBrowser");
    QCOMPARE(opened_.size(), size_t{1});
    QCOMPARE(opened_[0].toString(), QString("http://localhost:%1").arg(port_));
  }

  void pageCacheListsEachKeyOnceAndRemovingOneRereadsTheFile() {
    MakeSite(nullptr);
    site_->Write("WebRoot/view/probe.html", "first");
    OpenWindow();
    Click("btnStart");
    // The file holds "first" with no line end; the page comes back with CRLF after its last line.
    QCOMPARE(Get(port_, "/probe"), std::string("first\r\n"));
    site_->Write("WebRoot/view/probe.html", "second");
    QCOMPARE(Get(port_, "/probe"), std::string("first\r\n"));  // served from the cache

    // Refreshing twice would show each key twice if the list were appended to instead of refilled.
    // removeDuplicates returns how many entries it dropped, so 0 means there were none.
    Click("btnseach");
    Click("btnseach");
    QStringList keys = Items("lstpage");
    QCOMPARE(keys.removeDuplicates(), qsizetype{0});
    QVERIFY2(Select("lstpage", "probe"), qPrintable(keys.join(", ")));
    Click("btndel");
    QVERIFY(!Items("lstpage").join(",").contains("probe"));
    // Only a fresh read of the file can give "second", so the key left the cache itself and not
    // just the list.
    QCOMPARE(Get(port_, "/probe"), std::string("second\r\n"));

    // The request above cached the page again, so the list has something for the remove-all button
    // to clear.
    Click("btnseach");
    QVERIFY(!Items("lstpage").isEmpty());
    Click("btndelall");
    QVERIFY(Items("lstpage").isEmpty());
    QVERIFY(PageCache().Keys().empty());
  }

  void theRouteTabListsTheRouteTable() {
    MakeSite(nullptr);
    OpenWindow();
    const QStringList routes = Items("lstRoutes");
    // Compares a whole line, not a part of it: the path, the class, then each action with its
    // method. The tab is filled on opening, without a click.
    QVERIFY2(routes.contains("/ TIndexContrller: index any, verifycode any"),
             qPrintable(routes.join("\n")));
    QCOMPARE(routes.size(), qsizetype(RouteLines().size()));
  }

  void removingASessionLineDeletesThatSession() {
    MakeSite(nullptr);
    // The pool outlives a case. Starting from none makes the count below exact: two added, one
    // removed singly, so removing all reports 1.
    SessionPool().delAllSessioin();  // the visitors of the cases before
    OpenWindow();
    // An hour ahead, so that neither session can expire while the case runs.
    const std::string expiry = DateTimeToText(Now() + std::chrono::hours(1));
    for (const char* id : {"A1B2", "C3D4"}) {
      SessionPool().setValueByKey(id, "{}");
      SessionPool().setTimeroutByKey(id, expiry);
    }
    Click("btnSession");
    // The spaces and the KEY: prefix tie the match to the whole id, not to some other text in the
    // line.
    QVERIFY(Select("lstSession", " KEY:A1B2 "));
    Click("btnRemoveSession");
    // An absent session reads as empty text for both expiry and value. C3D4 must keep its expiry,
    // which shows that only the selected line was removed.
    QCOMPARE(SessionPool().getTimeroutByKey("A1B2"), std::string());
    QCOMPARE(SessionPool().getValueByKey("A1B2"), std::string());
    QCOMPARE(SessionPool().getTimeroutByKey("C3D4"), expiry);
    QVERIFY(!Items("lstSession").join(",").contains("A1B2"));

    Click("btnRemoveSessionAll");
    QCOMPARE(SessionPool().Count(), size_t{0});
    QVERIFY(Items("lstSession").isEmpty());
    QCOMPARE(informed_, std::vector<QString>{"已移除 1 个会话"});
  }

  // A request made on a worker thread calls back on the window's thread, where
  // the callback may touch widgets; once the window is gone, on its own thread.
  void outboundRequestCallbacksRunOnTheWindowsThread() {
    MakeSite(nullptr);
    OpenWindow();
    Click("btnStart");
    TReqParam request;
    request.URL = "http://127.0.0.1:" + std::to_string(port_) + "/verifycode";
    // Set last in the callback and polled by the test. Because it is atomic, the plain
    // `on_gui_thread` and `status` written before it are visible once it reads true.
    std::atomic<bool> called{false};
    bool on_gui_thread = false;
    int status = 0;
    const auto call_from_worker = [&] {
      called = false;
      std::thread worker([&] {
        TNetSyn::Create(
            request,
            [&](const TResParam& outcome) {
              on_gui_thread = QThread::currentThread() == QApplication::instance()->thread();
              status = outcome.StatCode;
              called = true;
            },
            false);
      });
      // Keeps the event loop running while it waits, which the callback needs to reach the
      // window's thread. Joining first would block that thread. The worker is joined before the
      // lambda returns.
      QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
      worker.join();
    };
    call_from_worker();
    QCOMPARE(status, 200);
    QVERIFY(on_gui_thread);

    window_.reset();
    // The same request with no window: the callback must now run on some thread other than the
    // application's.
    call_from_worker();
    QVERIFY(!on_gui_thread);
  }

  void savingTheConfigAppliesItAndTakesItsTitle() {
    MakeSite(nullptr);
    // The caption differs from AppTitle on purpose: after saving it must be exactly "Shop", with
    // the "[8001]" prefix gone as well.
    OpenWindow("[8001]Quorlin");
    auto* editor = Control<QPlainTextEdit>("mmoConfig");
    const QString original = editor->toPlainText();
    QString changed = original;
    // Plain text replacement, so it depends on the file being written without spaces around the
    // colons. If neither text is found, the check below fails instead of saving an unchanged file.
    changed.replace("\"AppTitle\":\"Quorlin\"", "\"AppTitle\":\"Shop\"");
    changed.replace("\"open_debug\":false", "\"open_debug\":true");
    QVERIFY(changed != original);
    editor->setPlainText(changed);
    Click("btnSaveConfig");
    QCOMPARE(window_->windowTitle(), QString("Shop"));
    QCOMPARE(Config().AppTitle, std::string("Shop"));
    QVERIFY(Config().open_debug);
    // The editor text is saved byte for byte behind a UTF-8 byte order mark (EF BB BF).
    QCOMPARE(site_->Read("Resources/config.json"), "\xEF\xBB\xBF" + changed.toStdString());

    // A file that does not load keeps the live configuration and the caption.
    editor->setPlainText("{\"AppTitle\":\"Broken\",");
    Click("btnSaveConfig");
    QCOMPARE(window_->windowTitle(), QString("Shop"));
    QCOMPARE(Config().AppTitle, std::string("Shop"));
    QVERIFY(Control<QLabel>("lblConfig")->text().contains("加载失败"));

    auto* mime = Control<QPlainTextEdit>("mmoMIME");
    mime->setPlainText("[{\"Extensions\":\"txt\",\"MimeType\":\"text/plain\"}]");
    Click("btnSaveMime");
    QCOMPARE(site_->Read("Resources/mime.json"),
             std::string("\xEF\xBB\xBF[{\"Extensions\":\"txt\",\"MimeType\":\"text/plain\"}]"));
  }

  void closing_data() {
    QTest::addColumn<bool>("open_debug");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("closes");
    // The answer is false here and the window still closes, so in debug mode the answer plays no
    // part.
    QTest::newRow("debug closes without asking") << true << false << false << true;
    QTest::newRow("yes closes") << false << true << true << true;
    QTest::newRow("no keeps the window") << false << false << true << false;
  }

  void closing() {
    QFETCH(bool, open_debug);
    QFETCH(bool, answer);
    QFETCH(bool, asks);
    QFETCH(bool, closes);
    MakeSite([&](TJsonValue& config) {
      *config.Find("Config")->Find("open_debug") = TJsonValue::Bool(open_debug);
      *config.Find("Config")->Find("auto_start") = TJsonValue::Bool(true);
    });
    answer_ = answer;
    OpenWindow();
    QVERIFY(ServerRunning());
    Click("btnClose");
    // The unsigned literals matter: a non-constant int inside the braces would be a narrowing
    // conversion and not compile.
    QCOMPARE(asked_.size(), size_t{asks ? 1u : 0u});
    if (asks) QCOMPARE(asked_[0], QString("是否退出系统?"));
    // The window and the server go together: either both remain or both are gone.
    QCOMPARE(window_->isVisible(), !closes);
    QCOMPARE(ServerRunning(), !closes);
    auto* close_button = Control<QPushButton>("btnClose");
    if (!closes) {
      // After a "no" the button must be usable again and carry its normal caption, 关闭 (close).
      QVERIFY(close_button->isEnabled());
      QCOMPARE(close_button->text(), QString("关闭"));
    }
  }

  void aFailedStartShowsMinusOneAndDisablesTheBrowserButton() {
    MakeSite(nullptr);
    OpenWindow();
    const std::string good = site_->Read("Resources/config.json");
    // Broken only after the window opened with a good configuration, so the failure shows that a
    // start reads the file again.
    site_->Write("Resources/config.json", "{ not json");
    Click("btnStart");
    QCOMPARE(Port(), QString("-1"));
    QCOMPARE(Control<QPushButton>("btnStart")->text(), QString("启动"));
    QVERIFY(Control<QPlainTextEdit>("mmolog")->toPlainText().contains("config.json配置文件错误"));
    QVERIFY(!Control<QPushButton>("ButtonOpenBrowser")->isEnabled());

    // Mended and started: the browser button stays disabled for the run.
    site_->Write("Resources/config.json", good);
    Click("btnStart");
    // The port field recovers from -1 to the real port, even though the browser button does not
    // recover.
    QCOMPARE(Port(), QString::number(port_));
    QVERIFY(!Control<QPushButton>("ButtonOpenBrowser")->isEnabled());
  }

  void aStartRefusedByAPendingMigrationNamesItsFile() {
    // A fresh site copy has its migrations pending. With automatic migration off, the start must
    // refuse and name the file instead of applying it.
    MakeSite([](TJsonValue& config) {
      *config.Find("Config")->Find("auto_migrate") = TJsonValue::Bool(false);
    });
    OpenWindow();
    Click("btnStart");
    QCOMPARE(Port(), QString("-1"));
    const QString log = Control<QPlainTextEdit>("mmolog")->toPlainText();
    QVERIFY2(log.contains("pending migration sql/migrations/0001_backoffice.sqlite.sql"),
             qPrintable(log));
  }

  void logTab_data() {
    QTest::addColumn<bool>("open_log");
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    // The statuses are 加载失败 (loading failed) and 加载完毕 (loaded). The two failures differ only in
    // the text shown: logging is not enabled, or no log file was found.
    QTest::newRow("switched off") << false << false << "加载失败"
                                  << "日志功能未开启";
    QTest::newRow("no file today") << true << false << "加载失败"
                                   << "未找到日志文件";
    QTest::newRow("today's file") << true << true << "加载完毕"
                                  << "panel probe line";
  }

  void logTab() {
    QFETCH(bool, open_log);
    QFETCH(bool, file);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    MakeSite([&](TJsonValue& config) {
      *config.Find("Config")->Find("open_log") = TJsonValue::Bool(open_log);
    });
    // Comes after MakeSite, which sets the log folder, and writes directly instead of queueing, so
    // today's file exists before the button is clicked.
    if (file) WriteLogNow("panel probe line");
    OpenWindow();
    Click("btnlogget");
    // Polls, since the status may change only after the click has returned.
    QTRY_COMPARE(Control<QLabel>("lbllog")->text(), status);
    const QString text = Control<QPlainTextEdit>("mmolog")->toPlainText();
    QVERIFY2(text.contains(shown), qPrintable(text));
    // With logging on but no file, the text starts with the name of the file that was looked for.
    if (!file && open_log) QVERIFY(text.startsWith(Q(TLogThread::TodayFile())));
    QVERIFY(!text.contains('\r'));
  }

  void screenshots() {
    const char* folder = std::getenv("QUORLIN_PANEL_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') QSKIP("QUORLIN_PANEL_SCREENSHOTS is not set");
    // The shipped config.json as the operator sees it (it starts the server),
    // on a free port.
    MakeSite(nullptr);
    const std::string source = std::getenv("QUORLIN_SOURCE_DIR");
    std::string base = site_->path();
    if (const char* install = std::getenv("QUORLIN_PANEL_INSTALL_DIR");
        install != nullptr && *install != '\0') {
      namespace fs = std::filesystem;
      base = std::string(install) + "/site/";
      // Deletes everything under the install folder's site/ on each run, so the folder named in
      // the variable must not hold a site worth keeping.
      fs::remove_all(base);
      fs::create_directories(base);
      fs::copy(site_->path(), base, fs::copy_options::recursive);
      fs::copy_file(source + "/README.md", std::string(install) + "/README.md",
                    fs::copy_options::overwrite_existing);
      ::setenv("QUORLIN_LOG_DIR", (base + "Log/").c_str(), 1);
      MVCApp().Prepare("", base);
    }
    const std::string config = base + "Resources/config.json";
    // Overwrites the configuration MakeSite edited, its free port included, which is why the port
    // is stored again before loading.
    std::filesystem::copy_file(source + "/site/Resources/config.json", config,
                               std::filesystem::copy_options::overwrite_existing);
    StoreConfigString(config, "Server", "Port", std::to_string(port_));
    QVERIFY(LoadConfig());
    OpenWindow("[" + QString::number(port_) + "]Quorlin");
    window_->resize(900, 620);
    // Requests to the running server, made so that the cache and session tabs have lines to show;
    // the replies are not used.
    for (const char* target : {"/", "/verifycode", "/user/index", "/main/index"})
      Get(port_, target);
    // Puts one file into the SQL cache, so that it is not empty in the picture.
    SQLCache().LoadPage("sql/migrations/0001_backoffice.sqlite.sql");
    Click("btnlogget");
    QTRY_COMPARE(Control<QLabel>("lbllog")->text(), QString("加载完毕"));
    Click("btnseach");
    Click("Button1");
    Click("btnSession");
    auto* tabs = Control<QTabWidget>("pgc1");
    QDir().mkpath(folder);
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      // Gives the newly selected tab time to lay out and paint before it is grabbed.
      QTest::qWait(100);
      // Tabs are numbered from 1 and followed by the page's object name: index 0 with page ts3
      // gives panel-1-ts3.png.
      const QString file =
          QString("%1/panel-%2-%3.png").arg(folder).arg(i + 1).arg(tabs->widget(i)->objectName());
      QVERIFY(window_->grab().save(file));
    }
  }
};

}  // namespace quorlin

// The QApplication has to exist before any widget, and the process-wide objects before the first
// case uses them; they are created once for all cases. The arguments go to Qt Test, so single
// cases can be named on the command line, and its result becomes the exit code: 0 when nothing
// failed.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  quorlin::CreateProcessObjects();
  quorlin::TPanelTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "panel_test.moc"
