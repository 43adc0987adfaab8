// WRITE from the window: the checks before a write, and whole writes against
// the simulated radio on a pseudo-terminal, registered as COM7 with an LC-60
// cable: success, Cancel during synchronisation, quit during the transfer (by
// Close or a signal) and the product question of the manufacturing mode.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <csignal>

#include "access/access_code_store.h"
#include "app/string_table.h"
#include "gui_harness.h"
#include "job/write_job.h"
#include "job/write_report.h"
#include "ports_fixture.h"
#include "protocol/error_kind.h"
#include "settings/settings.h"

using namespace tav;
using namespace tav::guitest;

namespace {

// Each test writes a firmware container and an INI into TestFolders, optionally starts RadioSim as
// a child process that registers a port in the same folder, then runs the program through
// RunProgram. A Watcher's script drives the dialog while it runs, and afterwards the test reads
// back the Watcher's recorded boxes, prompt flags and last result. It also checks the INI values
// written back and, where a radio ran, the event lines the simulator printed. The helpers here
// read a container's block count and checksum, rewrite its checksum line, check which controls are
// enabled, and build port sources holding at most one port. kBlocks is the block count of the
// longer transfers, so block 20 is the halfway point the status line is checked at.
constexpr int kBlocks = 40;

// The simulated radio, registered as a port in the test's port folder.
class RadioSim {
  public:
    // Stops the simulator only if it still runs: it terminates, waits up to 3 s, kills if still
    // alive, then waits again so the process has ended before the QProcess is destroyed.
    ~RadioSim() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // TAV_PORTS_DIR in the child's environment is the folder it registers port 7 in, and the row's
    // extra arguments follow the fixed ones. The result is false if the executable does not start
    // within 5 s, and also unless standard output begins with "PTY " within a further 5 s.
    bool Start(const QString& portsDir, const QStringList& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAV_PORTS_DIR", portsDir);
        m_process.setProcessEnvironment(env);
        // Separate channels keep standard error out of Output, so the "PTY " check and Events only
        // ever see standard output.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(TAV_RADIO_SIM, QStringList({"--register", "7", "--cable", "lc60"}) + extra);
        if (!m_process.waitForStarted(5000)) return false;
        return QTest::qWaitFor([this] { return Output().startsWith("PTY "); }, 5000);
    }

    // Each call appends whatever standard output has newly arrived to m_output and returns the
    // whole text, so earlier lines are never lost between calls.
    QString Output() {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }

    // Splits everything read so far into lines and drops empty ones, so tests can ask whether a
    // whole line such as "end" appeared.
    QStringList Events() { return Output().split('\n', Qt::SkipEmptyParts); }

    // An already-ended process counts as ended without waiting. Output is read afterwards so that
    // Events also sees the lines printed just before exit.
    bool WaitEnd(int ms) {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
        Output();
        return ended;
    }
    // Only meaningful once WaitEnd has returned true.
    int ExitCode() const { return m_process.exitCode(); }

  private:
    QProcess m_process;
    QString m_output;
};

// Zero-initialised, so a container that fails to load yields 0 blocks and checksum 0.
struct Image {
    int blocks = 0;
    std::uint16_t checkSum = 0;
};

// Loads the container, and on a nonzero load result returns the empty Image. Otherwise it builds
// the transfer blocks and reports their count and checksum, which the tests use to predict verdict
// texts.
Image ImageOf(const QString& path) {
    FWFileInfo f;
    Image image;
    if (f.LoadContainer(path.toStdString()) != 0) return image;
    f.BuildBlocks(true);
    image.blocks = static_cast<int>(f.m_transfer.blocks.size());
    image.checkSum = f.m_transfer.checkSum;
    return image;
}

// Converts a string-table entry through c_str, so the text ends at the first NUL byte.
QString Utf(const std::string& s) {
    return QString::fromUtf8(s.c_str());
}

// Puts another value on a container's CHECK SUM line (its third line).
bool SetCheckSumLine(const QString& path, unsigned value) {
    // The split on '\n' leaves each line's '\r' in place. A file of fewer than three lines is left
    // unchanged and gives false.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    if (lines.size() < 3) return false;
    // The value is written as uppercase hex, padded to four digits and followed by '\r' to keep
    // the CRLF ending; for example 0x1A2 becomes "01A2\r".
    lines[2] = QByteArray::number(value, 16).toUpper().rightJustified(4, '0') + "\r";
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(lines.join('\n')) > 0;
}

// The controls a write locks, and Close.
void CheckLocked(CRhoDlg& d, bool locked) {
    // Each of the six controls must be disabled when locked and enabled when not. The failing
    // control's id is printed so the message names which one broke.
    for (int id : {IdFileList, IdReload, IdBrowse, IdComPort, IdBaudRate, IdWrite}) {
        QVERIFY2(ControlOf<QWidget>(d, id)->isEnabled() == !locked, qPrintable(QString::number(id)));
    }
    // Close stays enabled in both states, since the quit tests use it during a transfer.
    QVERIFY(ControlOf<QWidget>(d, IdClose)->isEnabled());
}

// A number of 0 yields a fixture with no ports. Otherwise it registers serial port COMn, a device
// tree entry and a device named, for example, "LC-60 USB Cable (COM4)" for name "LC-60 USB Cable"
// and number 4.
std::shared_ptr<PortSources> OnePort(int number, const std::string& name) {
    test::PortsFixture f;
    if (number > 0) {
        const std::string tagged = name + " (COM" + std::to_string(number) + ")";
        f.Serial("COM" + std::to_string(number));
        f.Tree("USB\\VID_0000&PID_0001\\1", tagged);
        f.Device(tagged);
    }
    return f.Shared();
}

}  // namespace

// QTest runs these slots in declaration order. Each _data slot supplies the rows for the slot of
// the same name without the suffix.
class TestWrite : public QObject {
    Q_OBJECT
  private slots:
    void checksBeforeWrite_data();
    void checksBeforeWrite();
    void writeSucceeds();
    void cancelDuringSync();
    void signalDuringSync();
    void quitDuringTransfer_data();
    void quitDuringTransfer();
    void productErrorIsOneBox();
    void productQuestion_data();
    void productQuestion();
};

// The product column holds either the product in the firmware header or one of "gone", "reloaded"
// and "badsum". Those three build an RM310 file and then alter it or the window before Write. tail
// is passed as the program's option text, with "-SHIP" for the shipping mode.
void TestWrite::checksBeforeWrite_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("portName");  // "" for none
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QStringList>("texts");  // the boxes, in order
    QTest::addColumn<bool>("started");

    // No simulator runs in these rows. A row that starts the write therefore ends on the open
    // error, and its box carries the reason after a blank line.
    const QString notice = Utf(LoadString(str::SupplyVoltageNotice));
    const QString openError = Utf(LoadString(str::PortOpenError));
    // The reason follows the error in the same box, after a blank line.
    const QString com4Missing =
        openError + "\n\nCOM4 does not exist: plug the programming cable in, or choose the port it is on.";
    // Both baud rows stop at a warning before any prompt, so started is false.
    QTest::newRow("LC-40 at 115200") << "-SHIP"
                                     << "LC-40 USB Cable" << 115200 << "RM310"
                                     << QStringList({Utf(LoadString(str::Lc40BaudWarning))}) << false;
    QTest::newRow("plain port at 230400") << "-SHIP"
                                          << "Communications Port" << 230400 << "RM310"
                                          << QStringList({Utf(LoadString(str::Lc20BaudWarning))}) << false;
    // An unknown product gives the supply-voltage notice in the normal mode but not in the
    // shipping mode; in both the write then starts and fails on COM4.
    QTest::newRow("unknown product, normal")
        << ""
        << "LC-60 USB Cable" << 38400 << "RM999" << QStringList({notice, com4Missing}) << true;
    QTest::newRow("unknown product, shipping")
        << "-SHIP"
        << "LC-60 USB Cable" << 38400 << "RM999" << QStringList({com4Missing}) << true;
    // "Not Found" carries the port number 1.
    QTest::newRow("no port at all")
        << ""
        << "" << 38400 << "RM310"
        << QStringList(
               {openError +
                "\n\nCOM1 does not exist: plug the programming cable in, or choose the port it is on."})
        << true;
    // The script deletes the file after the window listed it, so Write finds it missing; the info
    // pane must be empty afterwards.
    QTest::newRow("file gone") << ""
                               << "LC-60 USB Cable" << 38400 << "gone"
                               << QStringList({Utf(LoadString(str::CannotOpen))}) << false;
    // After Reload nothing is selected: the folder itself is never read.
    QTest::newRow("no file selected") << ""
                                      << "LC-60 USB Cable" << 38400 << "reloaded"
                                      << QStringList({Utf(LoadString(str::CannotOpen))}) << false;
    // The declared checksum disagrees with the blocks: refused before the
    // port is opened ("@sum": the verdict text of the blocks' sum).
    QTest::newRow("checksum disagrees")
        << ""
        << "LC-60 USB Cable" << 38400 << "badsum" << QStringList({"@sum"}) << false;
}

// Every row builds a three-block fw.tav in the firmware folder that the INI names, then clicks
// Write once. It compares the boxes seen, in order, against the texts column.
void TestWrite::checksBeforeWrite() {
    QFETCH(QString, tail);
    QFETCH(QString, portName);
    QFETCH(int, baud);
    QFETCH(QString, product);
    QFETCH(QStringList, texts);
    QFETCH(bool, started);
    TestFolders folders;
    const QString file = folders.firmwareDir + "/fw.tav";
    // The three special rows need a valid RM310 header, because what they test is the altered file
    // or selection.
    const bool known = product == "gone" || product == "reloaded" || product == "badsum";
    QVERIFY(MakeFirmware(file, 3, 1, DefaultHeader(known ? "RM310" : product.toStdString())));
    if (product == "badsum") {
        const Image image = ImageOf(file);
        // The declared sum becomes the real one plus 1, wrapped to 16 bits: 0xFFFF becomes 0x0000.
        // The expected text is the verdict for the real sum of the blocks.
        QVERIFY(SetCheckSumLine(file, (image.checkSum + 1) & 0xFFFF));
        texts.replaceInStrings("@sum", Utf(VerdictWrongText(image.checkSum)));
    }
    WriteIni(folders.programDir, QString("[Initialize]\nCOM_PORT=4\nBAUDRATE=%1\nCURRENT_DIR=%2\n")
                                     .arg(baud)
                                     .arg(folders.firmwareDir));
    StartOptions options = Options(folders, tail.toStdString());
    // When a port is named it is given number 4, matching COM_PORT in the INI. Otherwise no port
    // exists and the error names COM1.
    options.portSources = OnePort(portName.isEmpty() ? 0 : 4, portName.toStdString());

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        // Shows that BAUDRATE from the INI became the selected rate before anything else happens.
        QCOMPARE(ControlOf<QComboBox>(d, IdBaudRate)->currentData().toInt(), baud);
        if (product == "gone") QVERIFY(QFile::remove(file));
        if (product == "reloaded") {
            QTest::mouseClick(ControlOf<QPushButton>(d, IdReload), Qt::LeftButton);
            QVERIFY(ControlOf<QTableWidget>(d, IdFileList)->selectionModel()->selectedRows().isEmpty());
        }
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // First waits until as many boxes as expected have appeared, then until the write has
        // ended. Each wait allows up to 15 s.
        QVERIFY(QTest::qWaitFor([&] { return w.boxes.size() >= texts.size(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !d.WriteRunning(); }, 15000));
        CheckLocked(d, false);
        if (product == "gone") QVERIFY(ControlOf<QLabel>(d, IdInfoPane)->text().isEmpty());
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    // The window lived on to its end: its settings were written back.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"),
             std::optional<QString>(folders.firmwareDir));
    // The box texts, in the order they appeared, must equal the row's list exactly; an extra or
    // missing box fails here.
    QStringList shown;
    for (const BoxSeen& b : w.boxes) shown << b.text;
    QCOMPARE(shown, texts);
    QCOMPARE(w.promptSeen, started);
    // A started write ends on a Critical "Error" box shown after the prompt closed. A refused one
    // ends on a Warning.
    if (started) QVERIFY(!w.boxes.last().promptOpen);  // the prompt closes before the error box
    if (started) QCOMPARE(w.boxes.last().icon, int(QMessageBox::Critical));
    if (started) QCOMPARE(w.boxes.last().title, QString("Error"));
    if (!started) QCOMPARE(w.boxes.last().icon, int(QMessageBox::Warning));
}

// A full 40-block write at 115200 to the simulator on COM7, checking the live status line, the
// verdict box, the restored window and what was written to the INI, the log and the radio.
void TestWrite::writeSucceeds() {
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--flash-delay", "10"}));
    const QString file = folders.firmwareDir + "/RM310_V100.tav";
    QVERIFY(MakeFirmware(file, kBlocks, 11, DefaultHeader()));
    const Image image = ImageOf(file);
    QCOMPARE(image.blocks, kBlocks);
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nBAUDRATE=115200\nCURRENT_DIR=" +
                                     folders.firmwareDir + "\nLOGLEVEL=1\n");
    // The program runs in this process, so it must look in the same port folder the simulator
    // registered COM7 in.
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        // The port combo shows the cable name beside COM7, and the connected-type label shows its
        // series.
        QCOMPARE(ControlOf<QComboBox>(d, IdComPort)->currentText(), QString("COM7 (LC-60)"));
        QCOMPARE(ControlOf<QLabel>(d, IdConnectedType)->text(), QString("LC-60 Series"));
        auto* progress = ControlOf<QProgressBar>(d, IdProgress);
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // The transfer: prompt gone, progress moving, controls locked, Close usable.
        QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 2 || !w.boxes.isEmpty(); }, 15000));
        // The status line below the bar at a known block: its numbers.
        auto* status = d.findChild<QLabel*>("writeStatus");
        QVERIFY(status != nullptr);
        // At block 20 of 40 the status shows 50%, a rate with one decimal in KiB/s, and a
        // remaining time whose seconds lie in 00–59.
        QVERIFY2(QTest::qWaitFor([&] { return status->toolTip().startsWith("block 20 of 40 "); }, 15000),
                 qPrintable(status->toolTip()));
        QVERIFY2(QRegularExpression("^block 20 of 40  50%  [0-9]+\\.[0-9] KiB/s  [0-9]+:[0-5][0-9] left$")
                     .match(status->toolTip())
                     .hasMatch(),
                 qPrintable(status->toolTip()));
        QVERIFY(w.promptSeen);
        // Checked only while the write still runs, since a fast transfer may already have ended.
        if (d.WriteRunning()) CheckLocked(d, true);
        // The bar counts blocks, so its maximum is 40.
        QCOMPARE(progress->maximum(), kBlocks);
        // The verdict, then everything back.
        QVERIFY(QTest::qWaitFor([&] { return !d.WriteRunning(); }, 30000));
        // The bar stood full while the verdict was shown, and is back at 0 after it.
        QCOMPARE(w.boxes.size(), 1);
        // The progress recorded with the verdict box is the full 40; after the box the bar is back
        // at 0.
        QCOMPARE(w.boxes[0].progress, kBlocks);
        QCOMPARE(progress->value(), 0);
        CheckLocked(d, false);
        // After the write the folder timer is running again at a 1000 ms interval and no writing
        // prompt remains.
        QCOMPARE(d.FolderTimer().interval(), 1000);
        QVERIFY(d.FolderTimer().isActive());
        QVERIFY(d.WritingPrompt() == nullptr);
        // The last result stays below the bar (once the worker's end came).
        QVERIFY(QTest::qWaitFor([&] { return status->toolTip().startsWith("Last write"); }, 5000));
        // The remembered result carries a time of eight characters of digits and colons, then the
        // verdict's last words.
        QVERIFY2(QRegularExpression("^Last write [0-9:]{8}: Writing Complete\\.$")
                     .match(status->toolTip())
                     .hasMatch(),
                 qPrintable(status->toolTip()));
        ControlOf<QPushButton>(d, IdClose)->click();
    };
    RunProgram(Options(folders, ""), w);
    QVERIFY(w.scriptRan);
    QCOMPARE(w.boxes.size(), 1);
    // The verdict text is derived from the checksum computed from the blocks, and it must be shown
    // only after the prompt closed.
    QCOMPARE(w.boxes[0].text, Utf(VerdictCorrectText(image.checkSum)));
    QVERIFY(w.boxes[0].text.endsWith("Writing Complete."));
    QCOMPARE(w.boxes[0].title, QString("Complete"));
    QCOMPARE(w.boxes[0].icon, int(QMessageBox::Information));
    QVERIFY(!w.boxes[0].promptOpen);
    QVERIFY(w.lastResult);

    // A successful write stores LAST_RESULT=1, and the Initialize keys come back as they were
    // read.
    QCOMPARE(IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT"), std::optional<QString>("1"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "COM_PORT"), std::optional<QString>("7"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "BAUDRATE"), std::optional<QString>("115200"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"),
             std::optional<QString>(folders.firmwareDir));
    // The debug log beside the settings, with the write in it.
    QFile log(folders.programDir + "/DebugLog.txt");
    // With LOGLEVEL=1 in the INI, DebugLog.txt beside it must exist and contain COMCOMMAND:
    // entries.
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("COMCOMMAND:"));
    // The simulator exits with 0 after reporting both the completed write and the end command.
    QVERIFY(radio.WaitEnd(10000));
    QCOMPARE(radio.ExitCode(), 0);
    QVERIFY(radio.Events().contains("write-complete"));
    QVERIFY(radio.Events().contains("end"));
}

// With --silent, the write waits in synchronisation until the Watcher cancels the prompt.
void TestWrite::cancelDuringSync() {
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--silent"}));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", 4, 12, DefaultHeader()));
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    w.cancelPrompt = true;
    w.script = [&](CRhoDlg& d) {
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // Both conditions are needed: the prompt was cancelled, and the write has wound down
        // afterwards.
        QVERIFY(QTest::qWaitFor([&] { return w.promptCancelled && !d.WriteRunning(); }, 20000));
        // The Watcher's Enter press must not have closed the prompt, and its offset from the main
        // window's centre must be at most 4 pixels in x plus y.
        QVERIFY(w.promptSurvivedEnter);
        // The prompt stood in the middle of the main window.
        QVERIFY2(w.promptOffset.manhattanLength() <= 4,
                 qPrintable(QString("%1,%2").arg(w.promptOffset.x()).arg(w.promptOffset.y())));
        QVERIFY(d.WritingPrompt() == nullptr);
        CheckLocked(d, false);
        // A cancel leaves no pending stop request behind in the write state.
        QCOMPARE(d.WriteStateRecord().stopRequest.load(), 0);
        d.close();  // the close box: no result flag
    };
    RunProgram(Options(folders, ""), w);
    QVERIFY(w.scriptRan);
    // A cancelled write shows no box, sets no result flag, and writes no LAST_RESULT key into an
    // INI that had none.
    QVERIFY(w.boxes.isEmpty());
    QVERIFY(!w.lastResult);
    QVERIFY(!IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT").has_value());
}

// SIGTERM while the radio is awaited ends the write as Cancel does: no error
// box for an unattended shutdown to wait on, and the program ends.
void TestWrite::signalDuringSync() {
    // The same silent radio as cancelDuringSync, but the Watcher raises SIGTERM when the prompt
    // appears instead of cancelling it.
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--silent"}));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", 4, 12, DefaultHeader()));
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    // raise delivers the signal to this process, which is also the program's process, while the
    // prompt is open.
    w.onPrompt = [] { ::raise(SIGTERM); };
    w.script = [&](CRhoDlg& d) {
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // Passes only if the window hides by itself, with no one clicking anything.
        QVERIFY(QTest::qWaitFor([&] { return !d.isVisible(); }, 15000));
    };
    RunProgram(Options(folders, ""), w);
    QVERIFY(w.scriptRan);
    QVERIFY(w.promptSeen);
    QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.isEmpty() ? QString() : w.boxes[0].text));
    // Even a signal-ended run writes the Initialize keys back.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "COM_PORT"), std::optional<QString>("7"));
}

// One Close click, answered OK by the Watcher, and two signals; each must stop a running transfer
// and end the program.
void TestWrite::quitDuringTransfer_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Close, answered OK") << "close";
    QTest::newRow("SIGTERM") << "sigterm";
    QTest::newRow("SIGHUP") << "sighup";
}

// --flash-delay 40 slows the radio, so a 40-block write is still running once the bar reaches
// block 3.
void TestWrite::quitDuringTransfer() {
    QFETCH(QString, how);
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--flash-delay", "40"}));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", kBlocks, 13, DefaultHeader()));
    // LAST_RESULT=1 before: a quit must leave it, while a write of the result
    // of this stopped write would put 0.
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nCURRENT_DIR=" + folders.firmwareDir +
                                     "\n[RETURN_CODE]\nLAST_RESULT=1\n");
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    // Stays at -1 unless the script got as far as the window hiding.
    int progressAtEnd = -1;
    w.script = [&](CRhoDlg& d) {
        auto* progress = ControlOf<QProgressBar>(d, IdProgress);
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // Quits only once at least 3 blocks have been written, so the quit lands during the
        // transfer rather than during synchronisation.
        QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 3; }, 15000));
        QVERIFY(d.WriteRunning());
        // Close during the write: the question (answered OK by the watcher);
        // a signal: no question. Either way the write stops and the program
        // ends by itself.
        if (how == "close")
            ControlOf<QPushButton>(d, IdClose)->click();
        else
            ::raise(how == "sigterm" ? SIGTERM : SIGHUP);
        QVERIFY(QTest::qWaitFor([&] { return !d.isVisible(); }, 15000));
        progressAtEnd = progress->value();
    };
    RunProgram(Options(folders, ""), w);
    QVERIFY(w.scriptRan);
    // Close asks one question, which begins with the ConfirmQuit line, carries the application
    // name as its title, and has Cancel as its default button. A signal asks nothing.
    if (how == "close") {
        QCOMPARE(w.boxes.size(), 1);
        QCOMPARE(w.boxes[0].text, Utf(QuitDuringWriteText()));
        QVERIFY(w.boxes[0].text.startsWith(Utf(LoadString(str::ConfirmQuit)) + "\n"));
        QCOMPARE(w.boxes[0].title, CRhoDlg::AppName());
        QCOMPARE(w.boxes[0].defaultButton, int(QMessageBox::Cancel));
    } else {
        QVERIFY(w.boxes.isEmpty());
    }
    // The bar never reached the block count, and no success flag was set.
    QVERIFY(progressAtEnd < kBlocks);
    QVERIFY(!w.lastResult);
    // LAST_RESULT untouched; the Initialize keys written all the same.
    QCOMPARE(IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT"), std::optional<QString>("1"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "COM_PORT"), std::optional<QString>("7"));
    // The end command reached the radio; no write-complete.
    QVERIFY(radio.WaitEnd(10000));
    QVERIFY(radio.Events().contains("end"));
    QVERIFY(!radio.Events().contains("write-complete"));
}

// A radio of another product in the normal mode: one box, Error 04 with the
// two product codes below it, and the result stays below the bar.
void TestWrite::productErrorIsOneBox() {
    // The simulator's product code is padded with spaces; the quotes in the expected box text make
    // those spaces visible.
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--product-code", " RM320 PORTABLE "}));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", 4, 15, DefaultHeader()));
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    QString status;
    w.script = [&](CRhoDlg& d) {
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // Waits until a box has appeared and the write has ended, then until the status line holds
        // the remembered result.
        QVERIFY(QTest::qWaitFor([&] { return !w.boxes.isEmpty() && !d.WriteRunning(); }, 20000));
        auto* line = d.findChild<QLabel*>("writeStatus");
        QVERIFY(QTest::qWaitFor([&] { return line->toolTip().startsWith("Last write"); }, 5000));
        status = line->toolTip();
        d.close();
    };
    RunProgram(Options(folders, ""), w);
    QVERIFY(w.scriptRan);
    QCOMPARE(w.boxes.size(), 1);
    const QString error = Utf(LoadString(str::ProductError));
    // Only the file's hex line is compared in full; the radio's hex is checked only up to its
    // opening "(hex ".
    QVERIFY2(w.boxes[0].text.startsWith(error + "\n\n"), qPrintable(w.boxes[0].text));
    QVERIFY(
        w.boxes[0].text.contains("\n\" RM310 PORTABLE \"\n(hex 20524D33 31302050 4F525441 424C4520)\n"
                                 "but the radio reported\n\" RM320 PORTABLE \"\n(hex "));
    QCOMPARE(w.boxes[0].title, QString("Error"));
    QCOMPARE(w.boxes[0].icon, int(QMessageBox::Critical));
    // The remembered result names Error 04 and a line-trace file under traces/. The file name is
    // eight digits, a dash, six digits and the port.
    QVERIFY2(QRegularExpression("^Last write [0-9:]{8}: Error : 04 / Product Error\\.; line trace: .*/traces/"
                                "[0-9]{8}-[0-9]{6}-COM7\\.trace\\.txt$")
                 .match(status)
                 .hasMatch(),
             qPrintable(status));
}

// The Watcher answers the product-mismatch question with the row's button, and each answer has its
// own expected second box.
void TestWrite::productQuestion_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("overwrite") << int(QMessageBox::Ok) << "Writing Complete.";
    QTest::newRow("refuse") << int(QMessageBox::Cancel) << Utf(LoadString(str::ProductError));
}

void TestWrite::productQuestion() {
    QFETCH(int, answer);
    QFETCH(QString, outcome);
    // The manufacturing mode is entered through a stored access code, so builds that cannot hash
    // codes skip the test.
    if (!AccessCodeStore::HashingAvailable()) QSKIP("this build cannot check access codes");
    TestFolders folders;
    RadioSim radio;
    QVERIFY(radio.Start(folders.portsDir, {"--product-code", " RM320 PORTABLE "}));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", 8, 14, DefaultHeader()));
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=7\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    // The code is stored for the Manufacturing mode, and the Watcher types the same text when
    // asked, so -MANU starts the program in that mode.
    QVERIFY(StoreAccessCode(folders.programDir, Manufacturing, "factory floor"));
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    w.accessCodes << QString("factory floor");
    const QString question = Utf(LoadString(str::ProductMismatch));
    // Only the mismatch question gets the row's answer; every other box is answered Ok.
    w.boxAnswer = [&](const QString& text) { return text == question ? answer : int(QMessageBox::Ok); };
    w.script = [&](CRhoDlg& d) {
        QCOMPARE(d.m_runMode, int(Manufacturing));
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        // Waits for both boxes, the question and the outcome, and for the write to end.
        QVERIFY(QTest::qWaitFor([&] { return w.boxes.size() >= 2 && !d.WriteRunning(); }, 20000));
        CheckLocked(d, false);
        d.close();
    };
    RunProgram(Options(folders, "-MANU"), w);
    QVERIFY(w.scriptRan);
    // A refused product: one box, the error and below it the two product codes.
    QCOMPARE(w.boxes.size(), 2);
    QCOMPARE(w.boxes[0].text, question);
    QCOMPARE(w.boxes[0].title, CRhoDlg::AppName());
    QCOMPARE(w.boxes[0].icon, int(QMessageBox::Warning));
    QCOMPARE(w.boxes[0].defaultButton, int(QMessageBox::Cancel));  // Enter does not overwrite it
    if (answer == int(QMessageBox::Ok)) {
        // Overwrite ends in the completion verdict; refuse gives the same product error box as
        // productErrorIsOneBox.
        QVERIFY(w.boxes[1].text.endsWith(outcome));
    } else {
        QVERIFY2(w.boxes[1].text.startsWith(outcome + "\n\n"), qPrintable(w.boxes[1].text));
        QVERIFY(
            w.boxes[1].text.contains("\n\" RM310 PORTABLE \"\n(hex 20524D33 31302050 4F525441 424C4520)\n"
                                     "but the radio reported\n\" RM320 PORTABLE \"\n(hex "));
        QCOMPARE(w.boxes[1].title, QString("Error"));
        QCOMPARE(w.boxes[1].icon, int(QMessageBox::Critical));
    }
}

int main(int argc, char** argv) {
    // The offscreen platform is used unless one is already set, so widgets can be created without
    // a display. QApplication must exist before qExec runs the slots.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWrite test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_write.moc"
