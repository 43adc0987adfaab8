/*
 * Helpers that drive the real main window in-process for GUI tests. A Watcher polls the active
 * modal widget every 10 ms and answers password dialogs, the Writing prompt, folder browsers and
 * message boxes from fields the test fills in beforehand, recording what it saw. Once only the
 * main window is up, it queues the test script a single time. RunProgram does not use its watcher,
 * so the watcher must already exist, with its timer and event filter live, before start-up runs.
 * The other helpers build a per-test temporary tree, repeatable firmware containers, settings
 * files and stored access codes.
 */
#include "gui_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "access/access_code_store.h"
#include "image/hex_writer.h"
#include "job/write_job.h"
#include "settings/settings.h"
#include "ui/password_dlg.h"
#include "ui/upload_download.h"

namespace tav::guitest {

namespace {

// Paths and text go to file and container APIs that take std::string, so they are passed as UTF-8.
std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------

Watcher::Watcher() {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &Watcher::Tick);
    m_timer.start();
    // An application-wide filter sees the Show event of every object, so a prompt that opens and
    // closes between two ticks is still noticed.
    qApp->installEventFilter(this);
}

// Without this, qApp would keep calling a destroyed filter.
Watcher::~Watcher() {
    qApp->removeEventFilter(this);
}

bool Watcher::eventFilter(QObject* watched, QEvent* event) {
    // The prompt may come and go between two ticks.
    if (event->type() == QEvent::Show && qobject_cast<CUploadDownload*>(watched) != nullptr)
        promptSeen = true;
    // The base result is passed on, so no event is swallowed.
    return QObject::eventFilter(watched, event);
}

// An exact, case-sensitive match on each recorded box's text; the title is not compared.
bool Watcher::HasBox(const QString& text) const {
    for (const BoxSeen& b : boxes) {
        if (b.text == text) return true;
    }
    return false;
}

// Each branch handles one kind of modal and returns. The script can only start when no modal other
// than the main window is up.
void Watcher::Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* password = qobject_cast<PasswordDlg*>(modal)) {
        // Each tick that finds the dialog visible counts one showing and uses one code, so a
        // dialog still open on a later tick takes the next code.
        if (!password->isVisible()) return;
        ++passwordShown;
        auto* field = password->findChild<QLineEdit*>(QString::number(PasswordDlg::kFieldId));
        // One showing without a password-mode field clears the flag for the rest of the test;
        // nothing sets it back.
        if (field == nullptr || field->echoMode() != QLineEdit::Password) passwordHidesText = false;
        std::optional<QString> code;
        // An empty list and an empty optional both lead to Cancel: with {"1234", nullopt}, the
        // first showing gets 1234 and every later one gets Cancel.
        if (!accessCodes.isEmpty()) code = accessCodes.takeFirst();
        if (code && field != nullptr) {
            field->setText(*code);
            // Enter in the field is OK.
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            // Controls are found by object names set to their decimal ids.
            password->findChild<QPushButton*>(QString::number(PasswordDlg::kCancelId))->click();
        }
        return;
    }
    if (auto* prompt = qobject_cast<CUploadDownload*>(modal)) {
        // The offset is taken only while promptSeen is still false.
        if (!promptSeen && prompt->isVisible() && prompt->parentWidget() != nullptr)
            promptOffset =
                prompt->frameGeometry().center() - prompt->parentWidget()->window()->frameGeometry().center();
        promptSeen = true;
        // std::exchange clears onPrompt before calling it, so it runs at most once even if it
        // re-enters the event loop.
        if (onPrompt && prompt->isVisible()) std::exchange(onPrompt, nullptr)();
        if (cancelPrompt && !promptCancelled) {
            // Enter first: it must do nothing.
            if (!m_enterPressed) {
                m_enterPressed = true;
                QTest::keyClick(prompt, Qt::Key_Return);
                return;
            }
            promptSurvivedEnter = prompt->isVisible();
            promptCancelled = true;
            prompt->findChild<QPushButton*>(QString::number(CUploadDownload::kCancelId))->click();
        }
        return;
    }
    if (auto* browser = qobject_cast<QFileDialog*>(modal)) {
        if (!browser->isVisible()) return;
        // The starting folder is recorded before the browser is moved.
        browseStart = QDir(browser->directory()).absolutePath();
        if (browseTo.isEmpty()) {
            browser->reject();
        } else {
            browser->setDirectory(browseTo);
            browser->selectFile(browseTo);
            static_cast<QDialog*>(browser)->accept();
        }
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (!box->isVisible()) return;
        BoxSeen seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        // The default button is stored as its standard-button value and stays 0 when there is
        // none.
        if (QPushButton* d = box->defaultButton()) seen.defaultButton = box->standardButton(d);
        // Records the state at the moment the box appeared: whether the prompt was visible, and
        // the main window's progress value.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CUploadDownload*>(w) != nullptr && w->isVisible()) seen.promptOpen = true;
            if (auto* main = qobject_cast<CRhoDlg*>(w)) {
                if (auto* bar = main->findChild<QProgressBar*>(QString::number(IdProgress)))
                    seen.progress = bar->value();
            }
        }
        boxes.append(seen);
        // If the box lacks the chosen button, OK is clicked instead; answering Yes to an OK-only
        // box clicks OK.
        const int answer = boxAnswer ? boxAnswer(seen.text) : QMessageBox::Ok;
        QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(answer));
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        button->click();
        return;
    }
    // Any other modal still open holds the script back.
    if (modal != nullptr && qobject_cast<CRhoDlg*>(modal) == nullptr) return;
    if (!scriptRan) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CRhoDlg*>(w);
            if (dialog != nullptr && dialog->isVisible()) {
                scriptRan = true;
                // singleShot runs the script from the event loop rather than inside this slot, and
                // the dialog as context drops the call if the dialog is destroyed first.
                QTimer::singleShot(0, dialog, [this, dialog] { RunScript(dialog); });
                break;
            }
        }
    }
}

void Watcher::RunScript(CRhoDlg* dialog) {
    if (script) script(*dialog);
    // The result is read as the script left it, before any forced stop below.
    lastResult = dialog->WriteStateRecord().lastResult.load();
    if (!dialog->isVisible()) return;
    // A check failed (or the script left the window open): end the write
    // and the window so the test goes on.
    if (dialog->WriteRunning()) {
        // Asks the write to stop through the shared state record, then waits up to 30 s while
        // still processing events.
        dialog->WriteStateRecord().stopRequest.store(1);
        // A write that does not end here shows in the test's own checks.
        (void)QTest::qWaitFor([dialog] { return !dialog->WriteRunning(); }, 30000);
    }
    dialog->done(QDialog::Rejected);
}

// ---------------------------------------------------------------------------

TestFolders::TestFolders() {
    // The process id and the counter give every TestFolders its own root, in this process and in
    // others running at once.
    static int counter = 0;
    root = QDir::temp().filePath(
        QStringLiteral("tav-gui-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter));
    // Clears anything left under the same name by an earlier run.
    QDir(root).removeRecursively();
    programDir = root + QStringLiteral("/program");
    firmwareDir = root + QStringLiteral("/firmware");
    portsDir = root + QStringLiteral("/ports");
    lockFile = root + QStringLiteral("/tav.lock");
    for (const QString& d : {programDir, firmwareDir, portsDir}) QDir().mkpath(d);
}

TestFolders::~TestFolders() {
    QDir(root).removeRecursively();
}

ContainerHeader DefaultHeader(const std::string& productName, const std::string& version) {
    ContainerHeader h;
    h.m_productName = productName;
    h.m_firmVersion = version;
    h.m_chipName = "FLASH";
    // The name is padded with spaces, so "RM310" gives " RM310 PORTABLE ".
    h.m_productCode = " " + productName + " PORTABLE ";
    h.m_productAddress = "00000000";
    return h;
}

bool MakeFirmware(const QString& path, int blocks, std::uint64_t seed, const ContainerHeader& header,
                  const QDateTime& modified) {
    // Each block is 1024 bytes, so 3 blocks give 3072 bytes.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(blocks) * 1024);
    // The same seed always gives the same bytes; each step of the 64-bit recurrence supplies its
    // top byte.
    std::uint64_t state = seed * 2654435761u + 1;
    for (auto& byte : data) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<std::uint8_t>(state >> 56);
    }
    // The data goes through HEX text and the HEX loader, so the container holds the same records a
    // loaded HEX file would give.
    const std::string hexText = FormatIntelHex(data.data(), data.size(), 0, 16);
    const QString hexPath = path + QStringLiteral(".src.hex.tmp");
    {
        std::ofstream out(Utf8(hexPath), std::ios::binary);
        out << hexText;
    }
    FWFileInfo hex;
    const int loaded = hex.LoadHex(Utf8(hexPath));
    // The temporary HEX file is removed whether or not loading succeeded.
    QFile::remove(hexPath);
    if (loaded != 0) return false;
    ContainerHeader h = header;
    // A header without a file name takes the target's file name.
    if (h.m_fileName.empty()) h.m_fileName = Utf8(QFileInfo(path).fileName());
    ContainerWriter writer(seed);
    std::string error;
    if (!writer.WriteFile(Utf8(path), h, hex.m_contents.m_firmRecords, std::nullopt, error)) return false;
    // An invalid time leaves the file time as it was written.
    return !modified.isValid() || SetModified(path, modified);
}

bool SetModified(const QString& path, const QDateTime& modified) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    return file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QString DateText(const QDateTime& local) {
    // Two spaces separate the date from the time.
    return local.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
}

void WriteIni(const QString& programDir, const QString& text) {
    QFile file(programDir + QStringLiteral("/TAV.ini"));
    // Replaces the whole file; if it cannot be opened, nothing is written and no error is given.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
}

QString ReadIni(const QString& programDir) {
    QFile file(programDir + QStringLiteral("/TAV.ini"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> IniValue(const QString& programDir, const QString& section, const QString& key) {
    // Splitting on an optional CR before each LF reads both CRLF and LF files.
    const QStringList lines = ReadIni(programDir).split(QRegularExpression(QStringLiteral("\r?\n")));
    QString current;
    for (const QString& line : lines) {
        // Matching is exact and case-sensitive, and the first match wins. A header must fill the
        // whole line, and '=' must follow the key directly: "[Initialize]" then "COM_PORT=3" gives
        // "3", but "COM_PORT = 3" is not found.
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2);
        } else if (current == section && line.startsWith(key + '=')) {
            return line.mid(key.size() + 1);
        }
    }
    return std::nullopt;
}

bool StoreAccessCode(const QString& programDir, RunMode mode, const std::string& code) {
    AccessCodeStore store(Utf8(programDir + QStringLiteral("/") + QString::fromUtf8(kAccessCodeFileName)));
    // Load runs first, so Set works on the entries already in the file; the code is hashed at the
    // minimum cost.
    store.Load();
    return store.Set(mode, code, AccessCodeStore::HashCost::Minimum);
}

StartOptions Options(const TestFolders& folders, const std::string& tail) {
    StartOptions o;
    // Only the command tail, program folder and lock path are set; everything else keeps its
    // default.
    o.commandTail = tail;
    o.programDir = Utf8(folders.programDir);
    o.instanceLock = Utf8(folders.lockFile);
    return o;
}

void RunProgram(const StartOptions& options, Watcher& watcher) {
    CRhoApp app;
    // Runs start-up on the calling thread; the watcher acts through the timer and filter it
    // installed when it was built.
    app.InitInstance(options);
    Q_UNUSED(watcher);
}

void ClickLater(QWidget* button) {
    auto* b = qobject_cast<QAbstractButton*>(button);
    // The click happens on a later pass of the event loop, and is dropped if the button is
    // destroyed first.
    QTimer::singleShot(0, button, [b] { b->click(); });
}

}  // namespace tav::guitest
