#pragma once
// Drives the real window in-process on the offscreen platform: start-up runs
// as the program runs it, a watcher answers the modal windows as a user
// would (access code, Writing prompt, message boxes) and starts the test's
// script once the main window is up.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/container_writer.h"
#include "ui/rho_app.h"
#include "ui/rho_dlg.h"

namespace tav::guitest {

// One message box as the user saw it.
struct BoxSeen {
    QString title;
    QString text;
    int icon = 0;
    bool promptOpen = false;  // the Writing prompt was on screen at the time
    int progress = -1;        // the main window's progress bar at the time
    int defaultButton = 0;    // the standard button Enter gives (QMessageBox::NoButton for none)
};

class Watcher : public QObject {
    Q_OBJECT
  public:
    Watcher();
    ~Watcher() override;

    // Access codes typed into the password prompt, one per showing; an
    // empty optional answers with Cancel. When the list is used up: Cancel.
    QList<std::optional<QString>> accessCodes;
    int passwordShown = 0;
    bool passwordHidesText = true;

    // The Writing prompt: seen at all, and Cancel pressed when it shows.
    bool promptSeen = false;
    bool cancelPrompt = false;
    bool promptCancelled = false;
    bool promptSurvivedEnter = false;  // Enter was pressed first and left it open
    QPoint promptOffset;               // its centre less its owner's, when it showed
    std::function<void()> onPrompt;    // run once, when the prompt is first up

    // The folder browser: the folder chosen, or Cancel when empty.
    QString browseTo;
    QString browseStart;  // the folder it opened at

    // The button that answers a box with this text (default: OK).
    std::function<int(const QString& text)> boxAnswer;
    QList<BoxSeen> boxes;

    // Runs once the main window is up, on its event loop. When it returns
    // with the window still open (a failed check), the window is ended.
    std::function<void(CRhoDlg&)> script;
    bool scriptRan = false;
    bool lastResult = false;  // the window's last write finished, as the script left it

    bool HasBox(const QString& text) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Tick();
    void RunScript(CRhoDlg* dialog);

    QTimer m_timer;
    bool m_enterPressed = false;
};

// Temporary folders of one test: the program folder (settings), the
// firmware folder, the port link folder and the instance lock.
struct TestFolders {
    TestFolders();
    ~TestFolders();
    QString root;
    QString programDir;
    QString firmwareDir;
    QString portsDir;
    QString lockFile;
};

// A container file of `blocks` firmware blocks with the given header (product
// name, version, product code " RM310 PORTABLE " unless changed), modified at
// `modified` when it is valid.
bool MakeFirmware(const QString& path, int blocks, std::uint64_t seed, const ContainerHeader& header,
                  const QDateTime& modified = QDateTime());
ContainerHeader DefaultHeader(const std::string& productName = "RM310", const std::string& version = "1.00");
// Gives a file another modification time.
bool SetModified(const QString& path, const QDateTime& modified);
// The date text the list shows for a local time.
QString DateText(const QDateTime& local);

// Writes a settings file.
void WriteIni(const QString& programDir, const QString& text);
// Reads a settings file's text ("" when missing).
QString ReadIni(const QString& programDir);
// The value of key in [section], or no value.
std::optional<QString> IniValue(const QString& programDir, const QString& section, const QString& key);

// Stores an access code for a guarded mode in the program folder.
bool StoreAccessCode(const QString& programDir, RunMode mode, const std::string& code);

// Start-up options for the folders (tail: the run-mode switch).
StartOptions Options(const TestFolders& folders, const std::string& tail = std::string());

// Runs start-up with the watcher; returns when the program would end.
void RunProgram(const StartOptions& options, Watcher& watcher);

// A control of the main window by its id.
template <typename T>
T* ControlOf(CRhoDlg& dialog, int id) {
    return dialog.findChild<T*>(QString::number(id));
}

// Clicks a button from the event loop (the click may run a modal loop of its
// own, which must not sit on the script's stack).
void ClickLater(QWidget* button);

}  // namespace tav::guitest
