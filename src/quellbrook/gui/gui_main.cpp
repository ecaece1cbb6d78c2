// The desktop side of the window: the toolkit's dialogs behind the Desktop seam, the
// application object whose event dispatch feeds the error hook, and the start-up.

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#ifdef QUELLBROOK_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/gui/first_run_gui.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {
namespace {

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// "Data files (*.csv *.tsv);;All files (*)", "All files" in the system's own pattern.
QString filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& filter : filters) {
    std::string patterns = filter.patterns;
    // Only a pattern that is exactly "*.*" is swapped; a list such as "*.csv *.*" goes through
    // unchanged.
    if (patterns == "*.*") patterns = platform::all_files_pattern();
    parts << qt_text(filter.label + " (" + patterns + ")");
  }
  return parts.join(";;");
}

// The saved profiles with their descriptions, and a way to any other file.
class ProfileChooser : public QDialog {
 public:
  ProfileChooser(QWidget* parent, const std::vector<ProfileInfo>& profiles) : QDialog(parent) {
    setWindowTitle("Load profile");
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels({"Profile", "Description", "Saved"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setColumnWidth(0, 180);
    list_->setColumnWidth(1, 300);
    for (const ProfileInfo& profile : profiles) {
      // Keeps the date, hour and minute of an ISO time: "2024-05-01T12:34:56Z" becomes "2024-05-01
      // 12:34" once the T is replaced. A shorter or empty text is kept whole.
      std::string saved = profile.updated_utc.substr(0, 16);
      std::replace(saved.begin(), saved.end(), 'T', ' ');
      auto* item = new QTreeWidgetItem(
          list_, {qt_text(profile.name), qt_text(profile.description), qt_text(saved)});
      item->setToolTip(1, qt_text(profile.description));
      item->setToolTip(0, qt_text(path_text(profile.path)));
    }
    // Preselecting the first profile gives the Open button an answer without a click in the list.
    list_->setCurrentItem(list_->topLevelItem(0));
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    QPushButton* other = buttons->addButton("Other file...", QDialogButtonBox::ActionRole);
    // A button with ActionRole triggers neither accepted nor rejected of the button box, so it
    // needs its own connection. The flag is set before accept() because chosen() is read after the
    // dialog closes.
    connect(other, &QPushButton::clicked, this, [this] {
      other_ = true;
      accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }

  // The chosen profile's position, or -1 for another file.
  int chosen() const {
    // other_ is tested first because the list still has a current item when "Other file..." is
    // clicked.
    if (other_ || list_->currentItem() == nullptr) return -1;
    // The position in the list is also the index in the constructor's profiles, as items are
    // appended in that order and the tree is not sorted. Turning on sorting would break this
    // match.
    return list_->indexOfTopLevelItem(list_->currentItem());
  }

 private:
  QTreeWidget* list_;
  bool other_ = false;
};

// Strings cross this class as UTF-8 std::string and are converted to QString at each toolkit call.
// The methods that pick a file or folder return an empty string when the user cancels.
class QtDesktop : public Desktop {
 public:
  std::string open_file(QWidget* parent, const std::string& title,
                        const std::vector<FileFilter>& filters,
                        const std::string& start_folder) override {
    return QFileDialog::getOpenFileName(parent, qt_text(title), qt_text(start_folder),
                                        filter_text(filters))
        .toStdString();
  }

  std::string save_file(QWidget* parent, const std::vector<FileFilter>& filters,
                        const std::string& default_suffix,
                        const std::string& suggested_name) override {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter_text(filters));
    std::string suffix = default_suffix;
    // The suffix may come with or without its dot: ".csv" and "csv" both end as "csv". The dialog
    // appends it only to a name typed without a suffix.
    if (!suffix.empty() && suffix.front() == '.') suffix.erase(0, 1);
    dialog.setDefaultSuffix(qt_text(suffix));
    dialog.selectFile(qt_text(suggested_name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
  }

  std::string choose_folder(QWidget* parent, const std::string& title,
                            const std::string& start_folder) override {
    return QFileDialog::getExistingDirectory(parent, qt_text(title), qt_text(start_folder))
        .toStdString();
  }

  std::string choose_register(QWidget* parent, const std::vector<FileFilter>& filters,
                              const std::string& start_folder) override {
    // A save dialog takes the name of a register the first run makes; choosing an
    // existing one replaces nothing, so it asks nothing.
    QFileDialog dialog(parent, "Choose register", qt_text(start_folder), filter_text(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix("json");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
  }

  std::string choose_profile(QWidget* parent, const std::vector<ProfileInfo>& profiles,
                             const std::vector<FileFilter>& filters,
                             const std::string& start_folder) override {
    // With no saved profiles the chooser would be an empty list, so the plain file dialog opens
    // directly.
    if (profiles.empty()) return open_file(parent, "Load profile", filters, start_folder);
    ProfileChooser chooser(parent, profiles);
    if (chooser.exec() != QDialog::Accepted) return "";
    // Accepted with -1 means another file was asked for; cancelling that second dialog also
    // returns an empty string.
    if (chooser.chosen() < 0) return open_file(parent, "Load profile", filters, start_folder);
    return path_text(profiles[static_cast<std::size_t>(chooser.chosen())].path);
  }

  void show_error(QWidget* parent, const std::string& title, const std::string& text) override {
    QMessageBox::critical(parent, qt_text(title), qt_text(text));
  }

  void show_information(QWidget* parent, const std::string& title,
                        const std::string& text) override {
    QMessageBox::information(parent, qt_text(title), qt_text(text));
  }

  bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
    return QMessageBox::question(parent, qt_text(title), qt_text(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }

  int ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                 const std::vector<std::string>& choices) override {
    // Builds the box by hand because the buttons carry the caller's texts. The result is the index
    // of the clicked choice: with {"Keep", "Replace"}, a click on Replace returns 1. The button
    // pointers belong to the box, so they are compared while it is still alive.
    QMessageBox box(QMessageBox::Question, qt_text(title), qt_text(text), QMessageBox::NoButton,
                    parent);
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : choices) {
      buttons.push_back(box.addButton(qt_text(choice), QMessageBox::ActionRole));
    }
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    // Reached when the clicked button is none of the choices, for instance when choices is empty
    // and the toolkit supplies its own OK button.
    return -1;
  }

  std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                      const std::string& label) override {
    bool ok = false;
    QString text = QInputDialog::getText(parent, qt_text(title), qt_text(label), QLineEdit::Normal,
                                         QString(), &ok);
    // The flag separates cancelling from accepting an empty field: the first gives nullopt, the
    // second an empty string.
    if (!ok) return std::nullopt;
    return text.toStdString();
  }

  bool start_detached(const std::string& program,
                      const std::vector<std::string>& arguments) override {
    QStringList list;
    for (const std::string& argument : arguments) list << qt_text(argument);
    // Arguments travel as a list, so spaces in one need no shell quoting. The result tells whether
    // the program started, not how it ended.
    return QProcess::startDetached(qt_text(program), list);
  }

  bool open_url(const std::string& url, bool local_file) override {
    // A path needs fromLocalFile, because parsing it as a URL would take a "#" in a file name as
    // the start of a fragment.
    return QDesktopServices::openUrl(local_file ? QUrl::fromLocalFile(qt_text(url))
                                                : QUrl(qt_text(url)));
  }
};

// Every event of the application passes notify(); an exception that escaped a
// handler outside the window's own guards ends here instead of crossing the loop.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // The hook arrives after construction because the application object must exist before the
  // window whose app supplies it.
  void set_hook(ErrorHook hook) { hook_ = std::move(hook); }
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      // current_exception() has to be called inside the catch block, where the exception is still
      // being handled. Returning false afterwards reports the event as not handled and lets the
      // loop go on.
      if (hook_) hook_(std::current_exception());
      return false;
    }
  }

 private:
  ErrorHook hook_;
};

// Treats an unset variable like an empty one, since building a std::string from a null pointer is
// undefined.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The toolkit ends the process when it cannot reach a display, so whether one is
// usable is found out before the application object is made.
void require_display() {
  // Returns as soon as one listed platform looks usable and throws ConfigurationError when none
  // does. How much is checked depends on the platform: xcb may be tried with a real connection,
  // while wayland needs only its variable.
  if (platform::window_system_always_present()) return;
  std::string platforms = environment("QT_QPA_PLATFORM");
  if (platforms.empty()) platforms = "xcb";
  // The variable may list fallbacks ("wayland;xcb"); any usable one will do.
  std::size_t start = 0;
  // Walks the entries between semicolons. For "wayland;xcb", 11 characters long, the first pass
  // reads 0 to 7 and sets start to 8; the second ends at 11 and sets start to 12, which stops the
  // loop. An empty entry matches no branch and is skipped.
  while (start <= platforms.size()) {
    std::size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    std::string name = platforms.substr(start, end - start);
    // Drops platform options after a colon, so "xcb:name=value" is compared as "xcb"; without a
    // colon the whole entry stays.
    name = name.substr(0, name.find(':'));
    if (name == "xcb") {
#ifdef QUELLBROOK_HAVE_XCB
      if (!environment("DISPLAY").empty()) {
        // A null name makes xcb read DISPLAY itself. xcb_connect returns an object even when it
        // fails, so the error is queried separately and the connection is released in both cases.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        bool usable = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (usable) return;
      }
#else
      // Without the xcb library no connection can be tried, so a DISPLAY that is set counts as
      // usable.
      if (!environment("DISPLAY").empty()) return;
#endif
    } else if (name == "wayland" || name == "wayland-egl") {
      if (!environment("WAYLAND_DISPLAY").empty()) return;
    } else if (!name.empty()) {
      // Other platform names, such as "offscreen", are accepted without a check and left to the
      // toolkit.
      return;
    }
    start = end + 1;
  }
  throw ConfigurationError("No usable desktop display: cannot open the window (DISPLAY is " +
                           (environment("DISPLAY").empty() ? std::string("not set")
                                                           : "'" + environment("DISPLAY") + "'") +
                           ")");
}

}  // namespace

std::shared_ptr<Desktop> make_qt_desktop() { return std::make_shared<QtDesktop>(); }

void schedule_first_run(QWidget* window, const ErrorHook& hook) {
  // The timer fires only once the event loop runs, and not at all if window is destroyed first, as
  // window is its context object. The lambda copies hook because the caller's reference may be
  // gone by then.
  QTimer::singleShot(150, window,
                     guarded(hook, [window, hook] { show_first_run_if_needed(window, hook); }));
}

void gui_main() {
  // Must come before the application object, so that a missing display surfaces as an exception
  // the caller can handle.
  require_display();
  // QApplication keeps references to argc and argv for its whole life, so they are static; name is
  // an array because argv needs writable characters.
  static int argc = 1;
  static char name[] = "Quellbrook";
  static char* argv[] = {name, nullptr};
  GuardedApplication application(argc, argv);
  // Declared after application so that it is destroyed before it: widgets must not outlive the
  // application object.
  MainWindow main = make_main_window(make_qt_desktop());
  ErrorHook hook = main.app->error_hook();
  application.set_hook(hook);
  QWidget* window = main.window.get();
  schedule_first_run(window, hook);
  window->show();
  application.exec();
}

// qVersion() reports the Qt library loaded at run time, which can differ from the headers used to
// build.
std::vector<cli::LibraryVersion> window_libraries() { return {{"Qt", qVersion()}}; }

}  // namespace quellbrook
