// TMVCMain: the operator's control-panel window (Qt Widgets). Every control
// calls the operator's command layer (app/panel_commands.h), the same
// functions the console prompt uses; the window only shows their results.
//
// Controls carry their object names (btnStart, edtport, lstpage, ...), so a
// test finds them with findChild. What reaches outside the window (opening a
// URL or a folder, a question, an information box) goes through TPanelHooks,
// which a test replaces.
//
// While the window lives, callbacks of outbound requests (net/net_syn.h) run on
// its GUI thread: it installs the main-thread runner when it is made and
// removes it when it goes.
//
// Thread safety: a GUI object; all of it runs on the GUI thread. Reading the
// log runs on a thread of its own, which hands its result back to the GUI
// thread; the destructor waits for it.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

class QCloseEvent;
class QEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QSystemTrayIcon;
class QTabWidget;

namespace quorlin {

enum class TCacheKind;
struct TGuiThreadGate;

struct TPanelHooks {
  // Opens a web page or a folder (default: the desktop's browser or file browser).
  std::function<void(const QUrl&)> open_url;
  // A Yes/No question with No as the default; true for Yes.
  std::function<bool(const QString& text)> ask;
  // An information box with one OK button.
  std::function<void(const QString& text)> inform;
};

class TMVCMain : public QMainWindow {
 public:
  // `title` is the caption; hooks left empty get the desktop's defaults.
  explicit TMVCMain(const QString& title, TPanelHooks hooks = {}, QWidget* parent = nullptr);
  ~TMVCMain() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* BuildTopBar();
  QWidget* BuildLogTab();
  QWidget* BuildCacheTab(TCacheKind kind, const char* refresh, const char* remove,
                         const char* remove_all, const char* list);
  QWidget* BuildSessionTab();
  QWidget* BuildEditorTab(bool config);
  QWidget* BuildRouteTab();
  QWidget* BuildDocumentationTab();
  QWidget* BuildBottomBar();
  void BuildStatusBar();
  void BuildTrayIcon();

  void ToggleServer();
  void OpenBrowser();
  void Quit();
  void RefreshLog();
  void RefreshSessions();
  void RemoveSelectedSession();
  void LoadEditors();
  void SaveConfig();
  void SaveMime();
  void OpenDocumentation(const char* relative_path, const char* fragment = nullptr);
  void OpenProgramFolder(const char* sub_folder, const char* message);
  void ShowServerState();

  TPanelHooks hooks_;
  QLineEdit* edtport_ = nullptr;
  QPushButton* btnStart_ = nullptr;
  QPushButton* ButtonOpenBrowser_ = nullptr;
  QPushButton* btnClose_ = nullptr;
  QLabel* lblState_ = nullptr;
  QTabWidget* pgc1_ = nullptr;
  QPushButton* btnlogget_ = nullptr;
  QLabel* lbllog_ = nullptr;
  QPlainTextEdit* mmolog_ = nullptr;
  QListWidget* lstSession_ = nullptr;
  QPlainTextEdit* mmoConfig_ = nullptr;
  QPlainTextEdit* mmoMIME_ = nullptr;
  QLabel* lblConfig_ = nullptr;
  QLabel* lblMime_ = nullptr;
  QSystemTrayIcon* TrayIcon1_ = nullptr;
  bool shown_once_ = false;
  std::thread log_reader_;
  std::shared_ptr<TGuiThreadGate> gui_gate_;
};

// The program's icon, drawn (no image file to ship).
QIcon PanelIcon();

// Runs the window as the control panel's front end (see SetWindowFrontEnd):
// makes the GUI application, shows TMVCMain with the application title and
// runs the GUI loop until it closes.
int RunPanelWindow();

// The box that tells why the program does not start: a warning titled 提示
// with `text` and one OK button. Needs the GUI application.
std::unique_ptr<QMessageBox> RefusalBox(const QString& text);

// The window front end's message box (see SetWindowMessageBox): makes the GUI
// application, shows RefusalBox(text) and returns once it is closed.
void ShowPanelMessage(std::string_view text);

}  // namespace quorlin
