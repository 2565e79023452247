/*
 * Shows the server's control window and turns its buttons into calls on the panel commands, which
 * start and stop the server, list caches and sessions, and read and save the configuration texts.
 * The constructor fills in default hooks, builds the bars and tabs, and last of all installs the
 * runner that brings TNetSyn callbacks to the GUI thread; the destructor takes these steps back in
 * a fixed order. The port box doubles as the record of the server's state: ToggleServer writes it
 * and ShowServerState derives the colours and texts from it. Log reading has its own thread, which
 * posts its result back to the window. Each entry point creates its own QApplication first.
 */
#include "panel/mvc_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "app/mvc_app.h"
#include "app/panel_commands.h"
#include "common/files.h"
#include "common/log.h"
#include "config/config.h"
#include "net/net_syn.h"
#include "view/page.h"

namespace quorlin {

// The window as the receiver of work for its GUI thread; null once it goes.
struct TGuiThreadGate {
  // Guards `receiver`. Request threads hold it while they post work, and the window's destructor
  // holds it while clearing the pointer, so nothing is posted to a window that has begun to go.
  std::mutex mutex;
  // Not owned. Its thread() also tells RunOnGuiThread whether the caller is already on the GUI
  // thread.
  QObject* receiver = nullptr;
};

namespace {

// UTF-8 to QString. The length is passed on explicitly, so the view need not end in a zero byte.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The reverse of Q: the result is UTF-8, the encoding Q reads, so a key or session line shown in a
// list comes back as the same text.
std::string S(const QString& text) {
  return text.toStdString();
}

// The object name matters beyond styling: BuildBottomBar looks its buttons up by it. The parent
// owns the button.
QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

// A row of buttons followed by `tail` (a label, or nothing), left-aligned.
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> widgets) {
  // The row has no parent yet: the caller must hand it to a layout with addLayout, which takes
  // ownership. The widgets must already have the tab as their parent.
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) row->addWidget(widget);
  row->addStretch(1);
  return row;
}

QPlainTextEdit* TextBox(const char* name, bool read_only, QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(read_only);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  box->setFont(font);
  return box;
}

// Runs an operator command from a control's handler: an exception must not
// leave a Qt handler, so it is logged and shown instead.
template <typename Command>
void Guarded(const TPanelHooks& hooks, const char* what, Command command) {
  // `what` names the operation and starts both texts, as in "Session刷新失败: " followed by the
  // exception's message. Logging comes first, so the record exists before a message box waits for
  // the operator.
  try {
    command();
  } catch (const std::exception& error) {
    QueueLog(std::string(what) + "失败: " + error.what());
    hooks.inform(Q(std::string(what) + "失败: " + error.what()));
  }
}

// The main-thread runner (net/net_syn.h) over the window's event loop: the work
// is posted to the window and the caller waits until it has run. Work still
// queued when the window goes is dropped with it, which breaks its promise:
// the caller is then told that it did not run.
bool RunOnGuiThread(TGuiThreadGate& gate, const std::function<void()>& work) {
  // The promise carries only the news that the work has run. It is shared so that the posted
  // closure can become its sole owner.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  {
    // Held across the check and the post, so the destructor cannot clear the receiver between
    // them. It is released before the wait below; otherwise the destructor would block on a
    // waiting request thread.
    const std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.receiver == nullptr) return false;
    // On the GUI thread itself nothing is posted: waiting there for the event loop, which that
    // same thread must run, would never end.
    if (QThread::currentThread() != gate.receiver->thread()) {
      // `done` is moved, not copied: if this frame kept a reference, dropping the queued closure
      // would not break the promise and the wait would never end. `work` can be captured by
      // reference because this function does not return until the closure has run or been dropped.
      QMetaObject::invokeMethod(
          gate.receiver,
          [done = std::move(done), &work] {
            work();
            done->set_value();
          },
          Qt::QueuedConnection);
    }
  }
  // The move above leaves `done` null, so a non-null pointer means nothing was posted. The work
  // runs here after the lock is released, so it may itself come back into this function without
  // blocking on the mutex.
  if (done != nullptr) {  // called on the GUI thread itself
    work();
    return true;
  }
  try {
    // Returns normally after set_value; throws future_error (broken promise) when the closure was
    // destroyed without running.
    ran.get();
    return true;
  } catch (const std::future_error& error) {
    QueueLog(std::string("主线程回调未执行, 在请求线程执行: ") + error.what());
    return false;
  }
}

// Green for success, red for failure; used by both editor tabs.
void ShowSaveResult(QLabel* label, bool ok, const QString& text) {
  label->setStyleSheet(ok ? "color: #1b6e20;" : "color: #b71c1c;");
  label->setText(text);
}

}  // namespace

// Draws the icon in code, so no image file is needed. A QPixmap needs a living GUI application,
// which is why MakeApplication calls this only after constructing one.
QIcon PanelIcon() {
  QPixmap pixmap(128, 128);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor("#1f4e79"));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
  painter.setPen(QPen(QColor("#ffffff"), 14));
  painter.setBrush(Qt::NoBrush);
  // A ring around (60, 56) with radius 32. The 14-wide pen covers distances 25 to 39 from the
  // centre, and the line below starts at (74, 78), about 26 away, so it joins the ring without a
  // gap.
  painter.drawEllipse(QRectF(28, 24, 64, 64));
  painter.drawLine(QPointF(74, 78), QPointF(100, 104));
  // Painting must be finished before the pixmap is copied into the icon.
  painter.end();
  return QIcon(pixmap);
}

// Builders only create widgets and connections. Their order matters where one needs another's
// result: ShowServerState reads the port box from BuildTopBar, and the log box must exist before
// it is cleared.
TMVCMain::TMVCMain(const QString& title, TPanelHooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)) {
  // A hook the caller left empty gets its desktop default here, so later code calls the three
  // hooks without testing them. The two dialog defaults capture the window as parent, and the
  // hooks live in that window.
  if (!hooks_.open_url) hooks_.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!hooks_.ask) {
    hooks_.ask = [this](const QString& text) {
      // No is the preselected button, so pressing Enter by reflex does not confirm the question.
      return QMessageBox::question(this, "提示", text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
    };
  }
  if (!hooks_.inform) {
    hooks_.inform = [this](const QString& text) { QMessageBox::information(this, "提示", text); };
  }
  setObjectName("TMVCMain");
  setStyleSheet("QListWidget::item { padding: 2px 4px; }");
  setWindowTitle(title);
  setWindowIcon(PanelIcon());
  resize(860, 600);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(BuildTopBar());
  pgc1_ = new QTabWidget(central);
  pgc1_->setObjectName("pgc1");
  pgc1_->addTab(BuildLogTab(), "日志");
  pgc1_->addTab(BuildCacheTab(TCacheKind::kPages, "btnseach", "btndel", "btndelall", "lstpage"),
                "页面缓存");
  pgc1_->addTab(BuildCacheTab(TCacheKind::kSqlFiles, "Button1", "Button2", "Button3", "lstsql"),
                "SQL文件缓存");
  pgc1_->addTab(BuildSessionTab(), "Session管理");
  pgc1_->addTab(BuildEditorTab(true), "Config配置");
  pgc1_->addTab(BuildEditorTab(false), "MIME配置");
  pgc1_->addTab(BuildRouteTab(), "路由");
  pgc1_->addTab(BuildDocumentationTab(), "开发文档");
  // Matched to the tabs by position: the array needs one name per addTab call above, in the same
  // order, or the loop below misnames pages or reads past its end.
  const char* tab_names[] = {"ts3", "ts1", "SQL", "ts4", "ts5", "ts6", "tsRoutes", "ts2"};
  for (int i = 0; i < pgc1_->count(); ++i) pgc1_->widget(i)->setObjectName(tab_names[i]);
  layout->addWidget(pgc1_, 1);
  layout->addWidget(BuildBottomBar());
  setCentralWidget(central);
  BuildStatusBar();
  BuildTrayIcon();

  mmolog_->clear();
  pgc1_->setCurrentIndex(0);
  ShowServerState();

  // Installed last, once the widgets that callbacks may touch exist. The runner holds the gate by
  // shared pointer and not the window, so a copy of it still in use after the window has gone
  // finds a null receiver and returns false.
  gui_gate_ = std::make_shared<TGuiThreadGate>();
  gui_gate_->receiver = this;
  SetMainThreadRunner([gate = gui_gate_](const std::function<void()>& work) {
    return RunOnGuiThread(*gate, work);
  });
}

// First no new callbacks are given the runner, then the gate closes for threads that already have
// it, then the log reader is joined. Work still queued is dropped later by the QObject base, which
// releases the threads waiting for it.
TMVCMain::~TMVCMain() {
  SetMainThreadRunner(nullptr);
  {
    const std::lock_guard<std::mutex> lock(gui_gate_->mutex);
    gui_gate_->receiver = nullptr;
  }
  // The reader uses the window until it has posted its result, and destroying a joinable
  // std::thread would end the process. The closure it queued, which would also join, is dropped
  // with the window and does not run.
  if (log_reader_.joinable()) log_reader_.join();
}

// The port box is a display, not an input: it is read-only, takes no focus, and starts at "0", the
// text ShowServerState reads as stopped.
QWidget* TMVCMain::BuildTopBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  auto* port_label = new QLabel("端口", bar);
  edtport_ = new QLineEdit("0", bar);
  edtport_->setObjectName("edtport");
  edtport_->setReadOnly(true);
  edtport_->setAlignment(Qt::AlignCenter);
  edtport_->setFixedWidth(90);
  edtport_->setFocusPolicy(Qt::NoFocus);
  btnStart_ = Button("btnStart", "启动", bar);
  btnStart_->setMinimumWidth(90);
  ButtonOpenBrowser_ = Button("ButtonOpenBrowser", "打开浏览器(&W)", bar);
  btnClose_ = Button("btnClose", "退出(&Q)", bar);
  lblState_ = new QLabel(bar);
  lblState_->setObjectName("lblState");
  lblState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const std::initializer_list<QWidget*> left = {port_label, edtport_, btnStart_,
                                                ButtonOpenBrowser_};
  for (QWidget* widget : left) row->addWidget(widget);
  row->addSpacing(12);
  row->addWidget(lblState_);
  row->addStretch(1);
  row->addWidget(btnClose_);
  connect(btnStart_, &QPushButton::clicked, this,
          [this] { Guarded(hooks_, "服务启动/停止", [this] { ToggleServer(); }); });
  connect(ButtonOpenBrowser_, &QPushButton::clicked, this,
          [this] { Guarded(hooks_, "打开浏览器", [this] { OpenBrowser(); }); });
  connect(btnClose_, &QPushButton::clicked, this, [this] { Quit(); });
  return bar;
}

QWidget* TMVCMain::BuildLogTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  btnlogget_ = Button("btnlogget", "刷新", tab);
  lbllog_ = new QLabel(tab);
  lbllog_->setObjectName("lbllog");
  layout->addLayout(ButtonRow({btnlogget_, lbllog_}));
  mmolog_ = TextBox("mmolog", true, tab);
  layout->addWidget(mmolog_, 1);
  connect(btnlogget_, &QPushButton::clicked, this, [this] { RefreshLog(); });
  return tab;
}

// One builder serves both caches. The handlers capture `kind` by value and look the cache up at
// each click; the widget names are parameters because the two tabs must differ in them.
QWidget* TMVCMain::BuildCacheTab(TCacheKind kind, const char* refresh, const char* remove,
                                 const char* remove_all, const char* list) {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  QPushButton* refresh_button = Button(refresh, "刷新", tab);
  QPushButton* remove_button = Button(remove, "移除", tab);
  QPushButton* remove_all_button = Button(remove_all, "移除全部", tab);
  layout->addLayout(ButtonRow({refresh_button, remove_button, remove_all_button}));
  auto* keys = new QListWidget(tab);
  keys->setObjectName(list);
  keys->setAlternatingRowColors(true);
  layout->addWidget(keys, 1);

  // Keys already listed stay listed (also those the cache has dropped since);
  // a refresh adds the new ones and sorts.
  connect(refresh_button, &QPushButton::clicked, this, [kind, keys] {
    // Seeded with the rows on show, so insert(...).second is true only for a key not yet listed.
    // With a and b listed and b and c in the cache, only c is added and the list becomes a, b, c.
    std::set<QString> listed;
    for (int i = 0; i < keys->count(); ++i) listed.insert(keys->item(i)->text());
    for (const std::string& key : CacheOf(kind).Keys()) {
      if (listed.insert(Q(key)).second) keys->addItem(Q(key));
    }
    keys->sortItems();
  });
  connect(remove_button, &QPushButton::clicked, this, [kind, keys] {
    QListWidgetItem* item = keys->currentItem();
    // A list can have a current item that is not selected; without this test the button would
    // remove an entry the operator sees no mark on.
    if (item == nullptr || !item->isSelected()) return;
    CacheOf(kind).Remove(S(item->text()));
    // Deleting the item also takes its row out of the list widget. The text must be read before
    // this, as the line above does.
    delete item;
  });
  connect(remove_all_button, &QPushButton::clicked, this, [kind, keys] {
    // With no rows listed the click does nothing and the cache is not touched.
    if (keys->count() == 0) return;
    CacheOf(kind).Clear();
    keys->clear();
  });
  return tab;
}

// Unlike the cache handlers, these go through Guarded, and the list is kept in a member because
// RefreshSessions and RemoveSelectedSession work on it.
QWidget* TMVCMain::BuildSessionTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  QPushButton* refresh_button = Button("btnSession", "刷新", tab);
  QPushButton* remove_button = Button("btnRemoveSession", "移除", tab);
  QPushButton* remove_all_button = Button("btnRemoveSessionAll", "移除全部", tab);
  layout->addLayout(ButtonRow({refresh_button, remove_button, remove_all_button}));
  lstSession_ = new QListWidget(tab);
  lstSession_->setObjectName("lstSession");
  lstSession_->setAlternatingRowColors(true);
  lstSession_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(lstSession_, 1);
  // In Redis mode the store reaches the Redis server, which may fail.
  connect(refresh_button, &QPushButton::clicked, this,
          [this] { Guarded(hooks_, "Session刷新", [this] { RefreshSessions(); }); });
  connect(remove_button, &QPushButton::clicked, this,
          [this] { Guarded(hooks_, "Session移除", [this] { RemoveSelectedSession(); }); });
  // Also with an empty list: in Redis mode other servers' sessions are not listed here.
  connect(remove_all_button, &QPushButton::clicked, this, [this] {
    Guarded(hooks_, "Session移除", [this] {
      // The store is cleared before the list, so when clearing throws, the rows stay on show and
      // Guarded reports the failure.
      const size_t removed = ClearSessions();
      lstSession_->clear();
      hooks_.inform(QString("已移除 %1 个会话").arg(removed));
    });
  });
  return tab;
}

// Builds the configuration tab for true and the MIME tab for false. The flag picks the widget
// names, which members receive the editor and its result label, the function that reads the text
// and the save method.
QWidget* TMVCMain::BuildEditorTab(bool config) {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  QPushButton* refresh_button = Button(config ? "btnRefreshConfig" : "btnRefreshMime", "刷新", tab);
  QPushButton* save_button = Button(config ? "btnSaveConfig" : "btnSaveMime", "保存", tab);
  auto* result = new QLabel(tab);
  result->setObjectName(config ? "lblConfig" : "lblMime");
  layout->addLayout(ButtonRow({refresh_button, save_button, result}));
  QPlainTextEdit* editor = TextBox(config ? "mmoConfig" : "mmoMIME", false, tab);
  layout->addWidget(editor, 1);
  (config ? mmoConfig_ : mmoMIME_) = editor;
  (config ? lblConfig_ : lblMime_) = result;
  std::string (*const read_file)() = config ? &ConfigFileText : &MimeFileText;
  connect(refresh_button, &QPushButton::clicked, this, [editor, result, read_file] {
    // Replaces the editor's content, unsaved edits included. The label is cleared because its last
    // save result no longer describes the text shown.
    editor->setPlainText(Q(read_file()));
    result->clear();
  });
  connect(save_button, &QPushButton::clicked, this, [this, config] {
    if (config) {
      SaveConfig();
    } else {
      SaveMime();
    }
  });
  return tab;
}

// The route table is fixed once the host has registered the routes: it is
// listed when the window is made.
QWidget* TMVCMain::BuildRouteTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  auto* routes = new QListWidget(tab);
  routes->setObjectName("lstRoutes");
  routes->setAlternatingRowColors(true);
  routes->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  for (const std::string& line : RouteLines()) routes->addItem(Q(line));
  layout->addWidget(routes, 1);
  return tab;
}

QWidget* TMVCMain::BuildDocumentationTab() {
  auto* tab = new QWidget(this);
  auto* layout = new QVBoxLayout(tab);
  layout->addStretch(1);
  auto* picture = new QLabel(tab);
  picture->setPixmap(PanelIcon().pixmap(96, 96));
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);
  auto* name = new QLabel("Quorlin", tab);
  QFont name_font = name->font();
  name_font.setPointSizeF(name_font.pointSizeF() * 2.2);
  name_font.setBold(true);
  name->setFont(name_font);
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);
  auto* line = new QLabel("C++20 Web应用服务器 · MVC框架 · 模板 · 数据库连接池 · Session", tab);
  line->setAlignment(Qt::AlignCenter);
  layout->addWidget(line);
  QPushButton* documentation = Button("btn1", "开发文档", tab);
  QPushButton* lessons = Button("BitBtn1", "开发视频", tab);
  documentation->setToolTip("README.md");
  lessons->setToolTip("README.md: 控制面板");
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(documentation);
  row->addWidget(lessons);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(2);
  // Both buttons open the same document; the second adds a fragment that points at the control
  // panel section.
  connect(documentation, &QPushButton::clicked, this, [this] { OpenDocumentation("README.md"); });
  connect(lessons, &QPushButton::clicked, this,
          [this] { OpenDocumentation("README.md", "control-panel"); });
  return tab;
}

QWidget* TMVCMain::BuildBottomBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  struct Entry {
    const char* name;
    const char* caption;
    const char* hint;
  };
  const Entry entries[] = {{"btnDIY", "界面设计DIY", "可以进行Web,小程序,UNIAPP拖拽方式开发"},
                           {"btnGo", "启动Go", "启动GO服务"},
                           {"btnPython", "启动Python", "启动Python服务"},
                           {"btnProject", "项目地址", "打开项目目录"}};
  for (const Entry& entry : entries) {
    QPushButton* button = Button(entry.name, entry.caption, bar);
    button->setToolTip(entry.hint);
    row->addWidget(button);
  }
  // Found by the object names set in the loop above. A name changed in only one place makes
  // findChild return null, and that button then does nothing when clicked.
  connect(bar->findChild<QPushButton*>("btnDIY"), &QPushButton::clicked, this,
          [this] { OpenDocumentation("ARCHITECTURE.md"); });
  connect(bar->findChild<QPushButton*>("btnGo"), &QPushButton::clicked, this,
          [this] { OpenProgramFolder("go", "启动Go服务需执行Brindle.exe"); });
  connect(bar->findChild<QPushButton*>("btnPython"), &QPushButton::clicked, this,
          [this] { OpenProgramFolder("python", "启动Python服务需执行Corvex.exe"); });
  connect(bar->findChild<QPushButton*>("btnProject"), &QPushButton::clicked, this,
          [this] { OpenProgramFolder("", nullptr); });
  return bar;
}

void TMVCMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("stat1");
  const QUrl home = QUrl::fromLocalFile(Q(DocumentationPath("README.md")));
  auto* home_panel = new QLabel(bar);
  home_panel->setObjectName("stat1Home");
  // The address in href is what linkActivated delivers, while the visible text is the plain local
  // path. Both are escaped, since a path may hold characters such as & that mean something in rich
  // text.
  home_panel->setText("<a href=\"" + home.toString().toHtmlEscaped() + "\">" +
                      home.toLocalFile().toHtmlEscaped() + "</a>");
  home_panel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  home_panel->setContentsMargins(6, 0, 6, 0);
  // The label is not set to open links by itself, so a click goes through the open_url hook like
  // the other links of the window.
  connect(home_panel, &QLabel::linkActivated, this,
          [this](const QString& link) { hooks_.open_url(QUrl(link)); });
  bar->addWidget(home_panel, 1);
  auto* rights_panel = new QLabel("需使用管理员权限运行", bar);
  rights_panel->setContentsMargins(6, 0, 6, 0);
  bar->addPermanentWidget(rights_panel);
}

void TMVCMain::BuildTrayIcon() {
  // Without a tray a minimised window must stay in the task bar to be found again.
  if (Config().open_debug || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  // The pointer stays null when the return above is taken, so code using the icon must test it
  // first. The window owns the icon.
  TrayIcon1_ = new QSystemTrayIcon(PanelIcon(), this);
  TrayIcon1_->setObjectName("TrayIcon1");
  TrayIcon1_->setToolTip(windowTitle());
  // The activation reason is ignored, so a single click, a double click or a context click each
  // bring the window back. showNormal undoes both the hiding and the minimising.
  connect(TrayIcon1_, &QSystemTrayIcon::activated, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  TrayIcon1_->show();
}

void TMVCMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window restored from the tray is shown again; without this flag that would overwrite unsaved
  // editor text and, with auto_start, toggle a running server off.
  if (shown_once_) return;
  shown_once_ = true;
  LoadEditors();
  if (Config().auto_start) ToggleServer();
  mmolog_->setFocus();
}

// Reached from Quit and from the window frame alike. Outside debug mode the operator is asked
// first, and a refusal leaves server and window as they were.
void TMVCMain::closeEvent(QCloseEvent* event) {
  if (!Config().open_debug && !hooks_.ask("是否退出系统?")) {
    event->ignore();
    // Undoes what Quit did to the button before calling close; otherwise a refused exit would
    // leave it disabled.
    btnClose_->setEnabled(true);
    btnClose_->setText("关闭");
    return;
  }
  // Stopped before the close is accepted, while the window and its log are still there.
  StopServer();
  if (TrayIcon1_ != nullptr) TrayIcon1_->hide();
  event->accept();
}

void TMVCMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only the change into the minimised state counts. Without a tray icon, or in debug mode, the
  // window stays in the task bar.
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  if (TrayIcon1_ == nullptr || Config().open_debug) return;
  // Hidden after the minimise has finished; the tray icon brings it back.
  QTimer::singleShot(0, this, [this] { hide(); });
}

// Reads the state from the port box: "0" is stopped, kStartFailed is a failed start, and other
// text is taken as the port of a running server. With "8080" the label is green and shows
// BrowserUrl("8080"). Call it after each change of that box.
void TMVCMain::ShowServerState() {
  const QString port = edtport_->text();
  QString colour = "#1b6e20";
  QString state = "● 运行中  " + Q(BrowserUrl(S(port)));
  if (port == "0") {
    colour = "#616161";
    state = "● 已停止";
  } else if (port == Q(kStartFailed)) {
    colour = "#b71c1c";
    state = "● 启动失败, 详见日志";
  }
  edtport_->setStyleSheet(QString("QLineEdit { color: %1; font-weight: bold; }").arg(colour));
  lblState_->setStyleSheet(QString("color: %1;").arg(colour));
  lblState_->setText(state);
  // What the running server answers and records of itself (health, metrics, access log).
  lblState_->setToolTip(ServerRunning() ? Q(ObservabilityStatus()) : QString());
}

// Asks the server itself which way to go, not the button's caption. Both branches set the port box
// before ShowServerState reads it at the end.
void TMVCMain::ToggleServer() {
  if (ServerRunning()) {
    StopServer();
    edtport_->setText("0");
    btnStart_->setText("启动");
  } else {
    // Either the port as text or kStartFailed. It goes into the box in both cases, since
    // ShowServerState tells a failure by that same value.
    const std::string port = StartServer();
    edtport_->setText(Q(port));
    if (port != kStartFailed) {
      btnStart_->setText("停止");
    } else {
      // A refusal of the schema migrations names the file; else the configuration.
      const std::string refusal = StartRefusal();
      mmolog_->appendPlainText(refusal.empty() ? QString("config.json配置文件错误") : Q(refusal));
      ButtonOpenBrowser_->setEnabled(false);
    }
  }
  ShowServerState();
}

void TMVCMain::OpenBrowser() {
  if (!ServerRunning()) ToggleServer();
  // Asked again because the start just attempted may have failed; then there is no address to
  // open.
  if (!ServerRunning()) return;
  hooks_.open_url(QUrl(Q(BrowserUrl(S(edtport_->text())))));
}

// Goes through close, and so through closeEvent with its question and the server stop.
void TMVCMain::Quit() {
  btnClose_->setText("关闭中...");
  btnClose_->setEnabled(false);
  // Lets the changed button be painted now, because the stop in closeEvent can hold up the GUI
  // thread.
  QApplication::processEvents();
  close();
}

// The file is read on a thread of its own so that a large log does not freeze the window. That
// thread touches no widget: the result travels in `reading` to a closure that runs on the GUI
// thread.
void TMVCMain::RefreshLog() {
  // The thread stays joinable until the closure below has joined it, so this also covers the time
  // between the end of reading and the display of its result.
  if (log_reader_.joinable()) return;  // one reading at a time
  lbllog_->setText("加载中...");
  btnlogget_->setEnabled(false);
  log_reader_ = std::thread([this] {
    TLogReading reading;
    try {
      reading = ReadTodayLog();
    } catch (const std::exception& error) {
      QueueLog(std::string("日志读取失败: ") + error.what());
      // Nothing may escape a std::thread, or the process ends. The error text takes the place of
      // the log text, and the closure tells them apart by `loaded`.
      reading = {false, error.what()};
    }
    QMetaObject::invokeMethod(
        this,
        [this, reading] {
          // Waits briefly at most, since posting this closure is the thread's last act. It makes
          // the member unjoinable, which allows the next refresh.
          log_reader_.join();
          if (reading.loaded) {
            mmolog_->setPlainText(Q(reading.text));
            mmolog_->moveCursor(QTextCursor::End);
            lbllog_->setText("加载完毕");
          } else {
            // A failure is appended, so the log text already on show stays readable; a success
            // replaces it.
            mmolog_->appendPlainText(Q(reading.text));
            lbllog_->setText("加载失败");
          }
          btnlogget_->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

void TMVCMain::RefreshSessions() {
  // Cleared before the sessions are fetched: if fetching throws, the list stays empty and the
  // caller's Guarded reports why.
  lstSession_->clear();
  for (const std::string& line : SessionLines()) lstSession_->addItem(Q(line));
}

void TMVCMain::RemoveSelectedSession() {
  QListWidgetItem* item = lstSession_->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  const std::string id = SessionIdOfLine(S(item->text()));
  // A row from which no id can be read is only taken off the list; the store is not asked to
  // remove anything.
  if (!id.empty()) RemoveSession(id);
  delete item;
}

void TMVCMain::LoadEditors() {
  mmoConfig_->setPlainText(Q(ConfigFileText()));
  mmoMIME_->setPlainText(Q(MimeFileText()));
}

// Has three visible outcomes: saved and in effect, saved but not loadable, and not saved because
// of an exception. It catches its own errors to show them beside the button instead of in a
// message box.
void TMVCMain::SaveConfig() {
  try {
    const TConfigApplied applied = SaveConfigText(S(mmoConfig_->toPlainText()));
    if (!applied.applied) {
      ShowSaveResult(lblConfig_, false, "已保存, 但加载失败: 原因见日志");
      return;
    }
    // An empty title keeps the current one. A new one goes to the application object, the window
    // and the tray tip, which would otherwise disagree.
    if (!applied.app_title.empty()) {
      MVCApp().Title = applied.app_title;
      setWindowTitle(Q(applied.app_title));
      if (TrayIcon1_ != nullptr) TrayIcon1_->setToolTip(windowTitle());
    }
    ShowSaveResult(lblConfig_, true, "已保存并生效");
  } catch (const std::exception& error) {
    QueueLog(std::string("config.json保存失败: ") + error.what());
    ShowSaveResult(lblConfig_, false, "保存失败: " + Q(error.what()));
  }
}

// Follows SaveConfig, but with no step that applies the text: the message tells the operator that
// it counts from the next server start.
void TMVCMain::SaveMime() {
  try {
    SaveMimeText(S(mmoMIME_->toPlainText()));
    ShowSaveResult(lblMime_, true, "已保存, 下次启动服务时生效");
  } catch (const std::exception& error) {
    QueueLog(std::string("mime.json保存失败: ") + error.what());
    ShowSaveResult(lblMime_, false, "保存失败: " + Q(error.what()));
  }
}

void TMVCMain::OpenDocumentation(const char* relative_path, const char* fragment) {
  QUrl url = QUrl::fromLocalFile(Q(DocumentationPath(relative_path)));
  // Set on the finished URL and not added to the path, where a # would be taken as part of the
  // file name.
  if (fragment != nullptr) url.setFragment(fragment);
  hooks_.open_url(url);
}

// `message` may be null, as for the project folder; an empty `sub_folder` opens the program folder
// itself.
void TMVCMain::OpenProgramFolder(const char* sub_folder, const char* message) {
  if (message != nullptr) hooks_.inform(message);
  // Joined without a separator, so this relies on AppPath() ending in one.
  const std::string folder = AppPath() + sub_folder;
  std::error_code ignored;
  // Creates the folder if needed. A failure is not reported, and opening is tried regardless.
  std::filesystem::create_directories(folder, ignored);
  hooks_.open_url(QUrl::fromLocalFile(Q(folder)));
}

namespace {

// The process's GUI application, as the window and its message box use it.
std::unique_ptr<QApplication> MakeApplication() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // static and outlast the returned object. The name is a writable array because argv takes char*.
  static int argc = 1;
  static char name[] = "quorlin";
  static char* argv[] = {name, nullptr};
  auto application = std::make_unique<QApplication>(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setWindowIcon(PanelIcon());
  return application;
}

}  // namespace

int RunPanelWindow() {
  // Declared before the window, so it is destroyed after it: widgets must not outlive the
  // application. The same order holds for the message box in ShowPanelMessage.
  const std::unique_ptr<QApplication> application = MakeApplication();
  TMVCMain window(Q(MVCApp().Title));
  window.show();
  return QApplication::exec();
}

// Builds the box without showing it, leaving that to the caller. A GUI application must already
// exist.
std::unique_ptr<QMessageBox> RefusalBox(const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, "提示", text, QMessageBox::Ok);
  box->setObjectName("RefusalBox");
  return box;
}

// Makes an application just for this box and returns once it is dismissed. Qt allows one
// application object at a time, so this must not be called while RunPanelWindow is running.
void ShowPanelMessage(std::string_view text) {
  const std::unique_ptr<QApplication> application = MakeApplication();
  RefusalBox(Q(text))->exec();
}

}  // namespace quorlin
