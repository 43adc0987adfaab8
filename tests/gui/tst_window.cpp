// The main window on the offscreen platform: start-up with and without a
// settings file, the run modes, the layout, the file list with its sort and
// folder watch, the information pane and the baud-rate list.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include "access/access_code_store.h"
#include "app/run_mode.h"
#include "app/single_instance.h"
#include "app/version_text.h"
#include "gui_harness.h"
#include "image/info_pane.h"
#include "ports_fixture.h"
#include "settings/settings.h"
#include "ui/dialog_units.h"

using namespace tav;
using namespace tav::guitest;

namespace {

// A machine with these ports: number and friendly name (the cable is found in
// the name: "LC-40", "LC-60", or none for a plain port).
std::shared_ptr<PortSources> Ports(const std::vector<std::pair<int, std::string>>& ports) {
    // Builds the port sources for one test machine: for each pair it registers a serial port, a
    // device-tree entry and a device, all tied by one friendly name.
    test::PortsFixture f;
    int i = 0;
    for (const auto& [number, name] : ports) {
        // The friendly name carries the port number, so {5, "LC-60 USB Programming Cable"} becomes
        // "LC-60 USB Programming Cable (COM5)", which the window shows as "COM5 (LC-60)".
        const std::string tagged = name + " (COM" + std::to_string(number) + ")";
        f.Serial("COM" + std::to_string(number));
        // The running index i goes into the product id, so each port's tree entry gets an id of
        // its own.
        f.Tree("USB\\VID_0000&PID_000" + std::to_string(i++) + "\\1", tagged);
        f.Device(tagged);
    }
    // The shared sources are what a test puts into StartOptions::portSources; Ports({}) gives a
    // machine with no ports at all.
    return f.Shared();
}

// Turns UTF-8 bytes into a QString; used here for the version text in the window title.
QString Utf(const std::string& s) {
    return QString::fromUtf8(s.c_str());
}

// Reads one column of the file list top to bottom, in the order shown, so the checks follow the
// current sort; every row must have an item in that column.
QStringList Column(CRhoDlg& d, int column) {
    auto* list = ControlOf<QTableWidget>(d, IdFileList);
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r) out << list->item(r, column)->text();
    return out;
}

// A click on a column header, as the user gives it.
void ClickHeader(CRhoDlg& d, int section) {
    auto* list = ControlOf<QTableWidget>(d, IdFileList);
    QHeaderView* header = list->horizontalHeader();
    // Aims 5 pixels inside the section's left edge at mid height; sectionViewportPosition is in
    // viewport coordinates, which is where the click is sent.
    const QPoint at(header->sectionViewportPosition(section) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

QString SelectedName(CRhoDlg& d) {
    auto* list = ControlOf<QTableWidget>(d, IdFileList);
    // An empty string means nothing is selected; otherwise the name comes from column 0 of the
    // first selected row.
    const auto rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : list->item(rows.first().row(), 0)->text();
}

// Lists the items of a combo box in order, for comparison with the expected port or baud-rate
// entries.
QStringList ComboTexts(CRhoDlg& d, int id) {
    auto* combo = ControlOf<QComboBox>(d, id);
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Files f00.tav, f01.tav, ... in the firmware folder, each a second newer
// than the one before, and the settings pointing at that folder.
bool MakeNumberedFiles(const TestFolders& folders, int count) {
    // The names are zero-padded to two digits (i = 5 gives "f05.tav") and the time is 00:00:i, so
    // the last file is the newest; i is a seconds value, so count must stay at 60 or below.
    for (int i = 0; i < count; ++i) {
        // Stops at the first file that cannot be made and reports false, leaving the settings file
        // unwritten.
        if (!MakeFirmware(folders.firmwareDir + QString("/f%1.tav").arg(i, 2, 10, QChar('0')), 1, i,
                          DefaultHeader(), QDateTime(QDate(2020, 1, 1), QTime(0, 0, i))))
            return false;
    }
    // Written after the files, so the window finds the folder already filled when it starts.
    WriteIni(folders.programDir, "[Initialize]\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    return true;
}

// The title in Normal mode; runModes adds RunModeTitleSuffix for the other modes.
const QString kTitlePrefix = QStringLiteral("TAV ") + Utf(MakeVersionText(ProgramDir(), kProgramFileName));

}  // namespace

// Each private slot is one test run by QTest::qExec in main; a slot ending in _data supplies the
// rows for the slot of the same name.
class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    void startsWithoutSettingsFile();
    void startsWithSettingsFile();
    void runModes_data();
    void runModes();
    void fileConvStartsTheTool();
    void secondCopyEndsSilently();
    void fileList();
    void folderWatch();
    void reselectKeepsRowInView();
    void browse();
    void infoPane_data();
    void infoPane();
    void baudList_data();
    void baudList();
    void screenshotProgram();
};

// No settings file is written, so every value the window shows here comes from its defaults.
void TestWindow::startsWithoutSettingsFile() {
    TestFolders folders;
    // No settings file: the program folder is listed, port 1 and 38400 asked for.
    QVERIFY(MakeFirmware(folders.programDir + "/RM310_A.tav", 2, 1, DefaultHeader(),
                         QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    // This file's time is the later one (2024-06-01 against 2024-01-02), which is why it becomes
    // the selected file.
    QVERIFY(MakeFirmware(folders.programDir + "/RM310_B.tav", 2, 2, DefaultHeader("RM310", "2.00"),
                         QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0))));
    // The only port is COM3, so the default port 1 cannot be found.
    StartOptions options = Options(folders);
    options.portSources = Ports({{3, "Communications Port"}});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        // Normal mode adds nothing to the title.
        QCOMPARE(d.windowTitle(), kTitlePrefix);
        // Opened in the middle of its screen, as a dialog is (within the
        // width of a frame, which is not known before the first showing).
        const QPoint off = d.frameGeometry().center() - d.screen()->availableGeometry().center();
        // Allows up to 4 pixels of offset in x plus y; the message prints the offset when it is
        // larger.
        QVERIFY2(off.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
        // The status bar: the selected file's full path (the newest file is selected).
        QCOMPARE(d.findChild<QLabel*>("statusText")->text(), folders.programDir + "/" + SelectedName(d));
        // The list starts in name order: folderWatch shows the same with the newest file far down.
        QCOMPARE(Column(d, 0), QStringList({"RM310_A.tav", "RM310_B.tav"}));
        QCOMPARE(SelectedName(d), QString("RM310_B.tav"));
        // The saved port 1 is not there: the first port is taken.
        QCOMPARE(ComboTexts(d, IdComPort), QStringList({"COM3"}));
        // The chosen port is kept as its number, and this is what Close saves as COM_PORT.
        QCOMPARE(d.m_comPort, 3);
        // A plain port in Normal mode offers 38400 bps alone (see baudList); the leading space
        // lines up the rates.
        QCOMPARE(ComboTexts(d, IdBaudRate), QStringList({" 38400 bps"}));

        // The layout: template positions through the font's metrics, a fixed-pitch font.
        const DialogUnits du(d.font());
        QVERIFY(QFontInfo(d.font()).fixedPitch());
        QCOMPARE(d.size(), QSize(du.x(475), du.y(230)));
        QCOMPARE(ControlOf<QWidget>(d, IdWrite)->geometry(), du.rect(254, 130, 49, 31));
        QCOMPARE(ControlOf<QWidget>(d, IdInfoPane)->geometry(), du.rect(4, 121, 236, 92));
        QCOMPARE(ControlOf<QWidget>(d, IdComPort)->x(), du.x(379));
        // The 57-character frame fits the pane.
        auto* pane = ControlOf<QLabel>(d, IdInfoPane);
        // Each frame row of the pane is 57 characters wide, so the widest row must fit without
        // cutting.
        QVERIFY(pane->fontMetrics().horizontalAdvance(QString(57, '*')) <= pane->width());
        QCOMPARE(ControlOf<QGroupBox>(d, IdConfigureGroup)->title(), QString(" CONFIGURE "));

        // Enter and Esc do nothing.
        QTest::keyClick(&d, Qt::Key_Return);
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        // The folder watch runs every 2 s.
        QVERIFY(d.FolderTimer().isActive());
        QCOMPARE(d.FolderTimer().interval(), 2000);

        // The Close button, unlike the close box in startsWithSettingsFile, writes LAST_RESULT=0.
        QTest::mouseClick(ControlOf<QPushButton>(d, IdClose), Qt::LeftButton);
        QVERIFY(!d.isVisible());
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    // A start without a settings file shows no message box.
    QVERIFY(w.boxes.isEmpty());

    // Close wrote the result flag and the three Initialize keys; the program
    // folder is kept as an empty CURRENT_DIR.
    QCOMPARE(IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT"), std::optional<QString>("0"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "COM_PORT"), std::optional<QString>("3"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "BAUDRATE"), std::optional<QString>("38400"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"), std::optional<QString>(""));
}

// Starts from a full settings file, whose values must survive a close by the close box.
void TestWindow::startsWithSettingsFile() {
    TestFolders folders;
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_C.tav", 2, 3, DefaultHeader()));
    // LOGLEVEL and LAST_RESULT=1 are not shown by the window; the checks after the run prove both
    // are kept.
    WriteIni(folders.programDir, "[Initialize]\nCOM_PORT=5\nBAUDRATE=115200\nCURRENT_DIR=" +
                                     folders.firmwareDir + "\nLOGLEVEL=2\n[RETURN_CODE]\nLAST_RESULT=1\n");
    StartOptions options = Options(folders);
    // COM5's name contains "LC-60", so the saved port 5 is found and the LC-60 cable type and its
    // 115200 rate are kept.
    options.portSources = Ports({{3, "Communications Port"}, {5, "LC-60 USB Programming Cable"}});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        QCOMPARE(d.findChild<QLabel*>("statusText")->text(), folders.firmwareDir + "/" + SelectedName(d));
        // A name cut by its column is whole in its tool tip.
        auto* names = ControlOf<QTableWidget>(d, IdFileList);
        // The tool tip holds the whole name, so a name cut by the column width can still be read.
        QCOMPARE(names->item(0, 0)->toolTip(), names->item(0, 0)->text());
        QCOMPARE(ComboTexts(d, IdComPort), QStringList({"COM3", "COM5 (LC-60)"}));
        QCOMPARE(ControlOf<QComboBox>(d, IdComPort)->currentText(), QString("COM5 (LC-60)"));
        QCOMPARE(ControlOf<QLabel>(d, IdConnectedType)->text(), QString("LC-60 Series"));
        QCOMPARE(ControlOf<QComboBox>(d, IdBaudRate)->currentText(), QString("115200 bps"));
        // The close box ends the window without the result flag.
        d.close();
        QVERIFY(!d.isVisible());
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);

    QCOMPARE(IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT"), std::optional<QString>("1"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "COM_PORT"), std::optional<QString>("5"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "BAUDRATE"), std::optional<QString>("115200"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"),
             std::optional<QString>(folders.firmwareDir));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "LOGLEVEL"), std::optional<QString>("2"));
}

// tail is the command-line tail, typed the answers the watcher gives to the access-code prompts in
// order, mode the run mode expected and prompts the number of prompts expected.
void TestWindow::runModes_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QStringList>("typed");  // "<cancel>" answers with Cancel
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("prompts");

    QTest::newRow("normal") << "" << QStringList() << int(Normal) << 0;
    // The option is matched regardless of case.
    QTest::newRow("ship lower case") << "-ship" << QStringList() << int(Shipping) << 0;
    // A word after the option leaves Normal mode.
    QTest::newRow("ship and more") << "-SHIP extra" << QStringList() << int(Normal) << 0;
    QTest::newRow("manu right code") << "-MANU" << QStringList({"factory floor"}) << int(Manufacturing) << 1;
    // The access code itself is compared with case, so "Factory floor" is refused; the prompt
    // comes again and Cancel ends it, giving two prompts.
    QTest::newRow("manu other case") << "-manu" << QStringList({"Factory floor", "<cancel>"}) << int(Normal)
                                     << 2;
    // Cancel at the first prompt gives Normal mode after one prompt.
    QTest::newRow("manu cancel") << "-MANU" << QStringList({"<cancel>"}) << int(Normal) << 1;
    // An empty answer also ends asking after one prompt.
    QTest::newRow("manu empty") << "-MANU" << QStringList({""}) << int(Normal) << 1;
    // Dump mode allows three tries: the third answer is right here.
    QTest::newRow("dump third time") << "-DUMP" << QStringList({"no", "nope", "dump code"}) << int(Dump) << 3;
    // Three wrong answers give Normal mode with no fourth prompt.
    QTest::newRow("dump three wrong") << "-DUMP" << QStringList({"a", "b", "c"}) << int(Normal) << 3;
}

void TestWindow::runModes() {
    QFETCH(QString, tail);
    QFETCH(QStringList, typed);
    QFETCH(int, mode);
    QFETCH(int, prompts);
    // Only rows expecting a mode that needs the check are skipped; rows that end in Normal still
    // run.
    if (!AccessCodeStore::HashingAvailable() && (mode == Manufacturing || mode == Dump))
        QSKIP("this build cannot check access codes");

    TestFolders folders;
    // Both codes are stored in every row, so the wrong answers are refused by comparison, not for
    // a missing code.
    StoreAccessCode(folders.programDir, Manufacturing, "factory floor");
    StoreAccessCode(folders.programDir, Dump, "dump code");
    StartOptions options = Options(folders, tail.toStdString());
    options.portSources = Ports({});

    Watcher w;
    // "<cancel>" becomes an empty optional, which the watcher answers as Cancel.
    for (const QString& t : typed)
        w.accessCodes << (t == "<cancel>" ? std::nullopt : std::optional<QString>(t));
    // -1 stays if the script never runs, so a missing window fails the compare below.
    int shownMode = -1;
    w.script = [&](CRhoDlg& d) {
        shownMode = d.m_runMode;
        QCOMPARE(d.windowTitle(), kTitlePrefix + RunModeTitleSuffix(mode));
        auto* fileConv = ControlOf<QPushButton>(d, IdFileConv);
        auto* dump = ControlOf<QPushButton>(d, IdDump);
        // The File Conv button is shown and usable only in Manufacturing mode, the Dump button
        // only in Dump mode.
        QCOMPARE(fileConv->isVisible(), mode == Manufacturing);
        QCOMPARE(fileConv->isEnabled(), mode == Manufacturing);
        QCOMPARE(dump->isVisible(), mode == Dump);
        QCOMPARE(dump->isEnabled(), mode == Dump);
        // The & marks the mnemonic letter of each button.
        QCOMPARE(ControlOf<QPushButton>(d, IdClose)->text(), QString("C&lose"));
        QCOMPARE(ControlOf<QPushButton>(d, IdWrite)->text(), QString("&WRITE"));
        if (mode == Dump) {
            // The watcher answers the box the click raises; it must contain "not provided" and
            // carry the program's name as title.
            QTest::mouseClick(dump, Qt::LeftButton);  // the box is answered by the watcher
            QVERIFY(w.HasBox("not provided"));
            QCOMPARE(w.boxes.last().title, CRhoDlg::AppName());
        }
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    QCOMPARE(shownMode, mode);
    // passwordShown counts every access-code prompt, and passwordHidesText records that the prompt
    // hides what is typed.
    QCOMPARE(w.passwordShown, prompts);
    QVERIFY(w.passwordHidesText);
}

// Checks that File Conv starts the tool found beside the program, without arguments and without
// waiting for it.
void TestWindow::fileConvStartsTheTool() {
#ifdef _WIN32
    QSKIP("the stand-in tool is a shell script");
#else
    if (!AccessCodeStore::HashingAvailable()) QSKIP("this build cannot check access codes");
    TestFolders folders;
    StoreAccessCode(folders.programDir, Manufacturing, "factory floor");
    // A stand-in conversion tool beside the program: it leaves a mark.
    const QString tool = folders.programDir + "/ConvKit";
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its argument count "$#" into a file named started in its own folder.
    script.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    StartOptions options = Options(folders, "-MANU");
    options.portSources = Ports({});

    Watcher w;
    w.accessCodes << QString("factory floor");
    w.script = [&](CRhoDlg& d) {
        // The click must return at once: the window stays visible while the tool runs on its own,
        // and the mark is awaited for up to 5 s.
        QTest::mouseClick(ControlOf<QPushButton>(d, IdFileConv), Qt::LeftButton);
        // Not waited for: the window goes on at once; the tool runs by itself.
        QVERIFY(d.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folders.programDir + "/started"); }, 5000));
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    QVERIFY(w.boxes.isEmpty());
    QFile mark(folders.programDir + "/started");
    // The shell creates the file before echo writes into it, so the wait is for content, not for
    // the file alone.
    QVERIFY(QTest::qWaitFor([&] { return mark.size() > 0; }, 5000));
    QVERIFY(mark.open(QIODevice::ReadOnly));
    // "0" is the argument count the script saw.
    QCOMPARE(mark.readAll().trimmed(), QByteArray("0"));  // started with no arguments
#endif
}

// Checks that a second start, while another copy holds the lock, ends before reading settings or
// showing a window.
void TestWindow::secondCopyEndsSilently() {
    TestFolders folders;
    // Held for the whole test on folders.lockFile, so the CRhoApp below finds the lock taken.
    const SingleInstance first(folders.lockFile.toStdString());
    QVERIFY(!first.IsSecondCopy());
    StartOptions options = Options(folders);
    options.portSources = Ports({});
    Watcher w;
    CRhoApp app;
    app.InitInstance(options);
    // The watcher's script must not have run, since no window was opened.
    QVERIFY(app.wasSecondCopy());
    QVERIFY(!w.scriptRan);
    // An empty result shows the settings file was neither read into nor written.
    QVERIFY(ReadIni(folders.programDir).isEmpty());  // nothing read or written
}

// Checks which folder entries are listed, the date format, the column widths and the header-click
// sort.
void TestWindow::fileList() {
    TestFolders folders;
    const QString dir = folders.firmwareDir;
    // t2 is the newest of the three times, so A.TAV is the file selected at start.
    const QDateTime t1(QDate(2015, 6, 2), QTime(9, 5, 7));
    const QDateTime t2(QDate(2016, 1, 1), QTime(0, 0, 0));
    const QDateTime t3(QDate(2014, 12, 31), QTime(23, 59, 59));
    QVERIFY(MakeFirmware(dir + "/b.tav", 1, 1, DefaultHeader(), t1));
    QVERIFY(MakeFirmware(dir + "/A.TAV", 1, 2, DefaultHeader(), t2));
    QVERIFY(MakeFirmware(dir + "/c.tav", 1, 3, DefaultHeader(), t3));
    // Listed in Shipping mode only; in Normal mode only .tav files appear.
    QVERIFY(MakeFirmware(dir + "/x.hex", 1, 4, DefaultHeader(), t3));
    // A name made of the extension alone is never listed.
    QVERIFY(MakeFirmware(dir + "/.tav", 1, 5, DefaultHeader(), t3));
    QVERIFY(MakeFirmware(dir + "/notes.txt", 1, 6, DefaultHeader(), t3));
    // 124 characters plus ".tav" makes 128, and such a name is left out in both modes.
    QVERIFY(
        MakeFirmware(dir + "/" + QString(124, 'n') + ".tav", 1, 7, DefaultHeader(), t3));  // 128 characters
    // A folder whose name ends in .tav is not a file and is not listed.
    QVERIFY(QDir().mkdir(dir + "/y.tav"));
    WriteIni(folders.programDir, "[Initialize]\nCURRENT_DIR=" + dir + "\n");

    // The same folder is opened once in each mode; only Normal goes on to the sort checks.
    for (int mode : {int(Normal), int(Shipping)}) {
        StartOptions options = Options(folders, mode == Shipping ? "-SHIP" : "");
        options.portSources = Ports({});
        Watcher w;
        w.script = [&](CRhoDlg& d) {
            auto* list = ControlOf<QTableWidget>(d, IdFileList);
            // SectionImage tells the arrow on a header section: -1 none, 0 up, 1 down, as the
            // checks below show.
            auto* header = static_cast<SortHeader*>(list->horizontalHeader());
            QStringList names = {"A.TAV", "b.tav", "c.tav"};
            if (mode == Shipping) names << "x.hex";
            QCOMPARE(Column(d, 0), names);
            QCOMPARE(list->horizontalHeaderItem(0)->text(), QString("File"));
            QCOMPARE(list->horizontalHeaderItem(1)->text(), QString("Date"));
            // With three rows there is no scroll bar; folderWatch, with 30 rows, expects a first
            // column 8 pixels narrower.
            QCOMPARE(list->columnWidth(0), list->width() / 2 - 2);
            // Dates read as year/month/day, two spaces, then 24-hour time; row 1 is b.tav with t1.
            QCOMPARE(Column(d, 1)[1], QString("2015/06/02  09:05:07"));
            QCOMPARE(Column(d, 1)[0], DateText(t2));
            // The newest file is selected and its header shown.
            QCOMPARE(SelectedName(d), QString("A.TAV"));
            QVERIFY(!ControlOf<QLabel>(d, IdInfoPane)->text().isEmpty());
            // Shipping mode ends here, after the listing checks.
            if (mode != Normal) {
                d.close();
                return;
            }

            // First click on Date: newest first, down arrow on Date.
            ClickHeader(d, 1);
            QCOMPARE(Column(d, 0), QStringList({"A.TAV", "b.tav", "c.tav"}));
            QCOMPARE(header->SectionImage(1), 1);
            QCOMPARE(header->SectionImage(0), -1);
            QCOMPARE(SelectedName(d), QString("A.TAV"));
            // Next click on File: names ascending, up arrow on File, none on Date.
            ClickHeader(d, 0);
            QCOMPARE(Column(d, 0), QStringList({"A.TAV", "b.tav", "c.tav"}));
            QCOMPARE(header->SectionImage(0), 0);
            QCOMPARE(header->SectionImage(1), -1);
            // And Date again: the single flag now sorts descending again.
            ClickHeader(d, 1);
            QCOMPARE(Column(d, 0), QStringList({"A.TAV", "b.tav", "c.tav"}));
            // Fourth click: ascending by date puts the oldest, c.tav, first.
            ClickHeader(d, 1);
            QCOMPARE(Column(d, 0), QStringList({"c.tav", "b.tav", "A.TAV"}));
            QCOMPARE(header->SectionImage(1), 0);
            // The selection follows the file, now on the last row.
            QCOMPARE(SelectedName(d), QString("A.TAV"));
            // After four clicks the shared flag says the next click sorts descending.
            QCOMPARE(d.NextSortDescending(), 1);

            // Reload keeps the sort, selects nothing and empties the pane.
            QTest::mouseClick(ControlOf<QPushButton>(d, IdReload), Qt::LeftButton);
            QCOMPARE(Column(d, 0), QStringList({"c.tav", "b.tav", "A.TAV"}));
            QCOMPARE(SelectedName(d), QString());
            QVERIFY(ControlOf<QLabel>(d, IdInfoPane)->text().isEmpty());
            d.close();
        };
        RunProgram(options, w);
        QVERIFY(w.scriptRan);
        QVERIFY(w.boxes.isEmpty());
        // Stops before the second mode once a check has failed, so one failure is not reported
        // twice.
        if (QTest::currentTestFailed()) return;
    }
}

// Checks the folder tick: nothing on no change, re-read and scroll kept on a touched file, new
// files found, and the fall-back when the folder goes.
void TestWindow::folderWatch() {
    TestFolders folders;
    const QString dir = folders.firmwareDir;
    // Enough files to scroll, the newest one far down the list.
    QVERIFY(MakeNumberedFiles(folders, 30));
    // This file in the program folder is listed only after the firmware folder is gone.
    QVERIFY(MakeFirmware(folders.programDir + "/in_program_folder.tav", 1, 99, DefaultHeader()));
    StartOptions options = Options(folders);
    options.portSources = Ports({});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        auto* list = ControlOf<QTableWidget>(d, IdFileList);
        auto* pane = ControlOf<QLabel>(d, IdInfoPane);
        QCOMPARE(SelectedName(d), QString("f29.tav"));
        // With 30 rows a vertical scroll bar appears, which is why this width is 8 pixels less
        // than in fileList.
        QCOMPARE(list->columnWidth(0), list->width() / 2 - 10);
        // The start-up scroll brings the newest file, f29 on row 29, into view, so the top row is
        // above 0.
        const int top = static_cast<FileListView*>(list)->TopIndex();
        QVERIFY(top > 0);  // scrolled towards the selected file
        // Visible means the centre of the current cell lies inside the viewport.
        const auto selectedVisible = [&] {
            const QRect r = list->visualRect(list->currentIndex());
            return list->viewport()->rect().contains(r.center());
        };
        QVERIFY(selectedVisible());

        // An unchanged folder: the tick touches nothing.
        d.CheckFolderChanges();
        QCOMPARE(SelectedName(d), QString("f29.tav"));

        // Touch the selected file: the tick rebuilds the list, selects it
        // again, reads it again and keeps the scroll position.
        const QDateTime later(QDate(2021, 3, 4), QTime(5, 6, 7));
        QVERIFY(SetModified(dir + "/f29.tav", later));
        // The pane is spoiled first, so the frame of asterisks afterwards proves the header was
        // read again.
        pane->setText("stale");
        d.CheckFolderChanges();
        QCOMPARE(SelectedName(d), QString("f29.tav"));
        // The list stays in name order, so f29 is still on row 29 with its new date.
        QCOMPARE(Column(d, 1)[29], DateText(later));
        QVERIFY(pane->text().startsWith("*****"));
        // The rebuild must not move the scroll position.
        QCOMPARE(static_cast<FileListView*>(list)->TopIndex(), top);
        QVERIFY(selectedVisible());

        // A new file appears at the next tick of the timer itself.
        QVERIFY(MakeFirmware(dir + "/g.tav", 1, 50, DefaultHeader()));
        // Here the 2 s timer itself must find the new file, within 5 s.
        QVERIFY(QTest::qWaitFor([&] { return Column(d, 0).contains("g.tav"); }, 5000));

        // The folder disappears: the program folder is listed.
        QVERIFY(QDir(dir).removeRecursively());
        d.CheckFolderChanges();
        // With the firmware folder gone the program folder is listed, and the status bar shows the
        // folder alone because no file is selected.
        QCOMPARE(Column(d, 0), QStringList({"in_program_folder.tav"}));
        QCOMPARE(d.findChild<QLabel*>("statusText")->text(), folders.programDir);
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    QVERIFY(w.boxes.isEmpty());
    // The folder saved is the program folder now: an empty CURRENT_DIR.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"), std::optional<QString>(""));
}

// Checks where the list scrolls when the selected row moves or the list is rebuilt.
void TestWindow::reselectKeepsRowInView() {
    TestFolders folders;
    const QString dir = folders.firmwareDir;
    QVERIFY(MakeNumberedFiles(folders, 40));
    StartOptions options = Options(folders);
    options.portSources = Ports({});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        auto* list = static_cast<FileListView*>(ControlOf<QTableWidget>(d, IdFileList));
        const auto selectedRow = [&] { return list->currentRow(); };
        const auto selectedOnTop = [&] {
            const QRect r = list->visualRect(list->currentIndex());
            return list->viewport()->rect().contains(r.center()) && list->TopIndex() == selectedRow();
        };
        // The user picks a file in the middle of the list.
        list->setCurrentCell(20, 0);
        QCOMPARE(SelectedName(d), QString("f20.tav"));

        // A header click: f20 lands on row 19 and is the first visible row.
        ClickHeader(d, 0);
        QCOMPARE(SelectedName(d), QString("f20.tav"));
        QCOMPARE(selectedRow(), 19);
        QVERIFY2(selectedOnTop(), qPrintable(QString("top %1").arg(list->TopIndex())));

        // A folder change with the list scrolled a little above the
        // selection: the same row index stays on top and the file in view.
        list->ScrollToTopRow(16);
        QVERIFY(SetModified(dir + "/f05.tav", QDateTime(QDate(2019, 1, 1), QTime(1, 2, 3))));
        d.CheckFolderChanges();
        QCOMPARE(SelectedName(d), QString("f20.tav"));
        // The same top row index is kept after the rebuild, and f20 on row 19 stays in view.
        QCOMPARE(list->TopIndex(), 16);
        const QRect r = list->visualRect(list->currentIndex());
        QVERIFY(list->viewport()->rect().contains(r.center()));
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    QVERIFY(w.boxes.isEmpty());
}

// Checks the folder dialog: it opens at the listed folder, Cancel changes nothing, a chosen folder
// is listed and saved.
void TestWindow::browse() {
    TestFolders folders;
    QVERIFY(MakeFirmware(folders.firmwareDir + "/one.tav", 1, 1, DefaultHeader()));
    const QString empty = folders.root + "/empty";
    QVERIFY(QDir().mkpath(empty));
    WriteIni(folders.programDir, "[Initialize]\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    StartOptions options = Options(folders);
    options.portSources = Ports({});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        auto* browseButton = ControlOf<QPushButton>(d, IdBrowse);
        // Cancel changes nothing.
        QTest::mouseClick(browseButton, Qt::LeftButton);
        // browseStart is the folder the dialog was opened at; with browseTo unset the watcher
        // cancels.
        QCOMPARE(w.browseStart, folders.firmwareDir);
        QCOMPARE(Column(d, 0), QStringList({"one.tav"}));
        QCOMPARE(SelectedName(d), QString("one.tav"));
        // A folder without firmware: an empty list, the new folder shown.
        w.browseTo = empty;
        QTest::mouseClick(browseButton, Qt::LeftButton);
        QCOMPARE(Column(d, 0), QStringList());
        QCOMPARE(d.findChild<QLabel*>("statusText")->text(), empty);
        // An empty folder leaves nothing selected, so the pane is empty.
        QVERIFY(ControlOf<QLabel>(d, IdInfoPane)->text().isEmpty());
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    // The chosen folder is saved even though it holds no firmware.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"), std::optional<QString>(empty));
}

// lines is the number of header rows the pane shows for a file with both extra lines;
// manufacturing shows four rows more, among them the chip name.
void TestWindow::infoPane_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("lines");
    QTest::newRow("normal") << "" << int(Normal) << 6;  // with the Other 2 row
    QTest::newRow("shipping") << "-SHIP" << int(Shipping) << 6;
    QTest::newRow("manufacturing") << "-MANU" << int(Manufacturing) << 10;
}

void TestWindow::infoPane() {
    QFETCH(QString, tail);
    QFETCH(int, mode);
    QFETCH(int, lines);
    if (mode == Manufacturing && !AccessCodeStore::HashingAvailable())
        QSKIP("this build cannot check access codes");
    TestFolders folders;
    // Three files with one header: plain without extra lines, extra with both and the newest date,
    // gone to be deleted while listed.
    ContainerHeader header = DefaultHeader("RM310", "3.21");
    header.m_other1 = "";
    header.m_other2 = "";
    QVERIFY(MakeFirmware(folders.firmwareDir + "/plain.tav", 1, 1, header,
                         QDateTime(QDate(2020, 1, 1), QTime(0, 0, 0))));
    header.m_other1 = "first extra";
    header.m_other2 = "second extra";
    QVERIFY(MakeFirmware(folders.firmwareDir + "/extra.tav", 1, 2, header,
                         QDateTime(QDate(2021, 1, 1), QTime(0, 0, 0))));
    QVERIFY(MakeFirmware(folders.firmwareDir + "/gone.tav", 1, 3, header,
                         QDateTime(QDate(2019, 1, 1), QTime(0, 0, 0))));
    WriteIni(folders.programDir, "[Initialize]\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    StoreAccessCode(folders.programDir, Manufacturing, "factory floor");
    StartOptions options = Options(folders, tail.toStdString());
    options.portSources = Ports({});

    Watcher w;
    w.accessCodes << QString("factory floor");
    w.script = [&](CRhoDlg& d) {
        auto* pane = ControlOf<QLabel>(d, IdInfoPane);
        auto* list = ControlOf<QTableWidget>(d, IdFileList);
        QCOMPARE(SelectedName(d), QString("extra.tav"));
        FWFileInfo info;
        // 0 means the header loaded; the pane must match what BuildInfoPaneText makes from it for
        // the mode.
        QCOMPARE(info.LoadContainerHeader((folders.firmwareDir + "/extra.tav").toStdString()), 0);
        const QString expected = QString::fromLatin1(BuildInfoPaneText(info.m_contents, RunMode(mode)));
        QCOMPARE(pane->text(), expected);
        // The newline count is lines + 1, frame rows included: 7 for Normal with both extra lines.
        QCOMPARE(pane->text().count('\n'), lines + 1);  // frame rows included
        QVERIFY(pane->text().contains("[Other 2        ] second extra"));
        // The chip name row appears only in Manufacturing mode.
        QCOMPARE(pane->text().contains("[Chip Name      ]"), mode == Manufacturing);

        // The plain file: no extra rows.
        list->setCurrentCell(Column(d, 0).indexOf("plain.tav"), 0);
        // Both extra rows drop, two fewer newlines: 5 for Normal.
        QCOMPARE(pane->text().count('\n'), lines - 1);
        QVERIFY(!pane->text().contains("Other"));

        // A listed file that has gone since: empty pane and the error box.
        QVERIFY(QFile::remove(folders.firmwareDir + "/gone.tav"));
        list->setCurrentCell(Column(d, 0).indexOf("gone.tav"), 0);
        QVERIFY(pane->text().isEmpty());
        // Exactly one box: the error shown on that selection, with a Warning icon.
        QCOMPARE(w.boxes.size(), 1);
        QCOMPARE(w.boxes[0].text, QString("The file cannot be opened."));
        QCOMPARE(w.boxes[0].title, QString("Error"));
        QCOMPARE(w.boxes[0].icon, int(QMessageBox::Warning));
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
}

// Each row gives the mode, the name of the single port 4 (empty for no port), the saved rate, then
// the rates offered, the rate selected and the cable type shown.
void TestWindow::baudList_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("portName");  // "" for a machine without ports
    QTest::addColumn<int>("savedBaud");
    QTest::addColumn<QStringList>("rates");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("connected");

    const QStringList all = {" 38400 bps", "115200 bps", "230400 bps"};
    // A plain port in Normal mode offers 38400 bps alone and shows LC-20.
    QTest::newRow("normal plain port")
        << ""
        << "Communications Port" << 38400 << QStringList({" 38400 bps"}) << " 38400 bps"
        << "LC-20";
    // LC-40 in Normal mode also offers 38400 alone, so the saved 115200 is replaced.
    QTest::newRow("normal LC-40, saved 115200")
        << ""
        << "LC-40 USB Cable" << 115200 << QStringList({" 38400 bps"}) << " 38400 bps"
        << "LC-40 Series";
    // LC-60 offers all three rates and the saved 230400 is kept.
    QTest::newRow("normal LC-60") << ""
                                  << "LC-60 USB Cable" << 230400 << all << "230400 bps"
                                  << "LC-60 Series";
    // With no port all rates are offered, the saved rate is kept and no cable type is shown.
    QTest::newRow("normal no port") << ""
                                    << "" << 115200 << all << "115200 bps"
                                    << "";
    // Shipping mode offers all rates whatever the cable.
    QTest::newRow("shipping LC-40") << "-SHIP"
                                    << "LC-40 USB Cable" << 115200 << all << "115200 bps"
                                    << "LC-40 Series";
    QTest::newRow("shipping plain port") << "-SHIP"
                                         << "Communications Port" << 230400 << all << "230400 bps"
                                         << "LC-20";
}

void TestWindow::baudList() {
    QFETCH(QString, tail);
    QFETCH(QString, portName);
    QFETCH(int, savedBaud);
    QFETCH(QStringList, rates);
    QFETCH(QString, selected);
    QFETCH(QString, connected);
    TestFolders folders;
    // COM_PORT=4 matches the one port each row gives, so that port is chosen.
    WriteIni(folders.programDir, QString("[Initialize]\nCOM_PORT=4\nBAUDRATE=%1\n").arg(savedBaud));
    StartOptions options = Options(folders, tail.toStdString());
    if (portName.isEmpty())
        options.portSources = Ports({});
    else
        options.portSources = Ports({{4, portName.toStdString()}});

    Watcher w;
    w.script = [&](CRhoDlg& d) {
        QCOMPARE(ComboTexts(d, IdBaudRate), rates);
        QCOMPARE(ControlOf<QComboBox>(d, IdBaudRate)->currentText(), selected);
        QCOMPARE(ControlOf<QLabel>(d, IdConnectedType)->text(), connected);
        // With no ports the combo holds a single "Not Found" entry whose data is port 1.
        if (portName.isEmpty()) {
            QCOMPARE(ComboTexts(d, IdComPort), QStringList({"Not Found"}));
            QCOMPARE(ControlOf<QComboBox>(d, IdComPort)->itemData(0).toInt(), 1);
        }
        d.close();
    };
    RunProgram(options, w);
    QVERIFY(w.scriptRan);
    // What was selected is what is saved.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "BAUDRATE"),
             std::optional<QString>(QString::number(selected.trimmed().section(' ', 0, 0).toInt())));
}

// Runs the real program as its own process, checks its picture and saved folder, then starts it
// again while the lock is held.
void TestWindow::screenshotProgram() {
    // The program itself: starts, saves its picture, ends as by the close box.
    TestFolders folders;
    QVERIFY(MakeFirmware(folders.firmwareDir + "/RM310_V100.tav", 2, 1, DefaultHeader()));
    const QString picture = folders.root + "/shot.png";
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAV_PORTS_DIR", folders.portsDir);
    // The second run below expects the program's lock at folders.root + "/tav.lock", so the
    // runtime folder is set to that folder.
    env.insert("XDG_RUNTIME_DIR", folders.root);
    program.setProcessEnvironment(env);
    program.start(TAV_GUI_PROGRAM, {"--program-dir", folders.programDir, "--folder", folders.firmwareDir,
                                    "--screenshot", picture});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 0);
    QImage image(picture);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 600 && image.height() > 300);
    // Ending as by the close box writes no result flag, and none existed before.
    QVERIFY(!IniValue(folders.programDir, "RETURN_CODE", "LAST_RESULT").has_value());
    // The folder given by --folder is what is saved.
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"),
             std::optional<QString>(folders.firmwareDir));

    // A second copy, while the first holds the lock, ends without a window.
    const SingleInstance first((folders.root + "/tav.lock").toStdString());
    QFile::remove(picture);
    program.start(TAV_GUI_PROGRAM, {"--program-dir", folders.programDir, "--screenshot", picture});
    QVERIFY(program.waitForFinished(30000));
    // A second copy still exits with 0 but saves no picture, having opened no window.
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFile::exists(picture));
}

int main(int argc, char** argv) {
    // The offscreen platform is the default, but a platform set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
