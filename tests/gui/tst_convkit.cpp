// ConvKit's Qt window on the offscreen platform: fields typed as a person
// types them, a HEX file from tav-fwgen converted into a container that
// reads back into the HEX file's blocks (and matches tav-cli pack with the
// same key seed), the reason for a HEX file with a bad record, and the way
// from File Conv to a write: the window lists the new file and WRITE puts it
// into the simulated radio's flash.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include "access/access_code_store.h"
#include "convkit/convkit_window.h"
#include "gui_harness.h"
#include "ports_fixture.h"
#include "settings/settings.h"

using namespace tav;
using namespace tav::guitest;

namespace {

std::string U(const QString& s) {
    return s.toStdString();
}

bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The block table as tav-cli image --blocks and radio-sim --dump write it.
QByteArray TableOf(const TransferRecord& t) {
    QByteArray bytes;
    for (const FirmBlock& b : t.blocks) {
        bytes.append(reinterpret_cast<const char*>(b.blockData.data()), static_cast<int>(b.blockData.size()));
        const auto n = static_cast<std::uint32_t>(b.blockNo);
        for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

QByteArray HexTable(const QString& hex) {
    FWFileInfo f;
    if (f.LoadHex(U(hex)) != kLoadOk) return {};
    f.BuildBlocks(false);
    return TableOf(f.m_transfer);
}

QByteArray ContainerTable(const QString& path) {
    FWFileInfo f;
    if (f.LoadContainer(U(path)) != kLoadOk) return {};
    f.BuildBlocks(true);
    return TableOf(f.m_transfer);
}

void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void Drop(QWidget* target, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

class TestConvKit : public QObject {
    Q_OBJECT
  private slots:
    void convertsFwgenHex();
    void badRecordShowsReason();
    void fileConvToWrite();
};

void TestConvKit::convertsFwgenHex() {
    TestFolders folders;
    const QString hex = folders.root + "/build 7.hex";
    QVERIFY(RunTool(TAV_FWGEN, {"--blocks", "6", "--first-block", "60", "--seed", "3", "--out", hex}));
    WriteIni(folders.programDir, "[Initialize]\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    IniProfile profile(U(folders.programDir + "/TAV.ini"));
    const Settings settings = ReadSettings(profile, U(folders.programDir));

    ConvKitWindow w(profile, settings.firmwareDir, std::string(), 99);
    w.show();
    QVERIFY(!w.ConvertButton()->isEnabled());
    QCOMPARE(w.ReasonLabel()->text(), QString("Choose a HEX file."));
    Type(w.HexEdit(), hex);
    QTest::keyClick(w.HexEdit(), Qt::Key_Return);
    QCOMPARE(w.SummaryLabel()->text().left(9), QString("6 blocks,"));

    // The second known product from the drop-down brings its code along.
    auto* product = w.findChild<QComboBox*>("field0");
    product->setFocus();
    QTest::keyClick(product, Qt::Key_Down);
    QCOMPARE(w.FieldEdit(ConvField::ProductName)->text(), QString("RM320"));
    QCOMPARE(w.FieldEdit(ConvField::ProductCode)->text(), QString(" RM320 PORTABLE "));
    Type(w.FieldEdit(ConvField::FirmVersion), "1.10");
    // The output follows product and version, in the folder the window lists.
    const QString out = folders.firmwareDir + "/RM320_V1.10.tav";
    QCOMPARE(w.OutputEdit()->text(), out);
    // The product address holds 21 characters: the rest of the typing is refused, with the reason.
    Type(w.FieldEdit(ConvField::ProductAddress), "0123456789012345678901234");
    QCOMPARE(w.FieldEdit(ConvField::ProductAddress)->text(), QString("012345678901234567890"));
    QCOMPARE(w.ReasonLabel()->text(), QString("Product address: the limit of 21 characters is reached"));
    Type(w.FieldEdit(ConvField::Other1), "[FirmData]");
    QCOMPARE(w.ReasonLabel()->text(), QString("Extra line 1: a section marker cannot be an extra line"));
    QVERIFY(!w.ConvertButton()->isEnabled());
    Type(w.FieldEdit(ConvField::Other1), "night build");
    QCOMPARE(w.ReasonLabel()->text(), QString());
    QVERIFY(w.Preview()->toPlainText().contains("** [Other 1        ] night build"));
    QVERIFY(w.Preview()->toPlainText().contains("** [File Name      ] RM320_V1.10.tav"));

    QTest::mouseClick(w.ConvertButton(), Qt::LeftButton);
    const QString summary = w.SummaryLabel()->text();  // "6 blocks, CHECK SUM XXXX"
    QCOMPARE(w.ResultLabel()->text(), "Written: " + out + " \u2014 " + summary);
    QCOMPARE(ContainerTable(out), HexTable(hex));
    QVERIFY(!HexTable(hex).isEmpty());
    FWFileInfo header;
    QCOMPARE(header.LoadContainerHeader(U(out)), int(kLoadOk));
    QCOMPARE(QString::fromStdString(header.m_contents.m_checkSumText), summary.right(4));

    // tav-cli pack with the same fields and seed gives the same bytes.
    const QString packed = folders.root + "/RM320_V1.10.tav";
    QVERIFY(
        RunTool(TAV_CLI, {"pack", "--hex", hex, "--out", packed, "--product-name", "RM320", "--firm-version",
                          "1.10", "--product-code", " RM320 PORTABLE ", "--product-address",
                          "012345678901234567890", "--other1", "night build", "--seed", "99"}));
    QCOMPARE(ReadBytes(packed), ReadBytes(out));

    // Never replaced without asking; No leaves the file as it was.
    QStringList asked;
    w.askReplace = [&asked](const QString& path) {
        asked << path;
        return false;
    };
    Type(w.FieldEdit(ConvField::ChipName), "OTHER");
    QTest::mouseClick(w.ConvertButton(), Qt::LeftButton);
    QCOMPARE(asked, QStringList{out});
    QCOMPARE(ReadBytes(out), ReadBytes(packed));
    // The last values are kept under a section of their own, beside the window's.
    QCOMPARE(profile.ReadString("ConvKit", "FIRM_VERSION", ""), std::string("1.10"));
    QCOMPARE(IniValue(folders.programDir, "Initialize", "CURRENT_DIR"),
             std::optional<QString>(folders.firmwareDir));
    ConvKitWindow next(profile, settings.firmwareDir, std::string());
    QCOMPARE(next.HexEdit()->text(), hex);
    QCOMPARE(next.FieldEdit(ConvField::ProductCode)->text(), QString(" RM320 PORTABLE "));
    QCOMPARE(next.FieldEdit(ConvField::Other1)->text(), QString("night build"));
}

void TestConvKit::badRecordShowsReason() {
    TestFolders folders;
    const QString good = folders.root + "/good.hex";
    QVERIFY(RunTool(TAV_FWGEN, {"--blocks", "1", "--out", good}));
    QList<QByteArray> lines = ReadBytes(good).split('\n');
    QVERIFY(lines.size() > 5);
    lines[3][lines[3].indexOf('\r') - 1] = lines[3][lines[3].indexOf('\r') - 1] == '0' ? '1' : '0';
    const QString bad = folders.root + "/bad.hex";
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.join('\n'));
    f.close();

    IniProfile profile(U(folders.programDir + "/TAV.ini"));
    ConvKitWindow w(profile, U(folders.firmwareDir), U(bad));  // as the first argument
    w.show();
    QVERIFY(w.ReasonLabel()->text().startsWith("line 4 of the HEX file: the record checksum is "));
    QVERIFY(!w.ConvertButton()->isEnabled());
    w.OnConvert();
    QVERIFY(QDir(folders.firmwareDir).isEmpty());

    // A good file dropped on the window takes its place.
    Drop(&w, good);
    QCOMPARE(w.HexEdit()->text(), good);
    QCOMPARE(w.ReasonLabel()->text(), QString());
    QVERIFY(w.ConvertButton()->isEnabled());
}

// Manufacturing mode with its access code: File Conv starts the tool beside
// the program; the tool (here in-process, on the same settings file)
// converts; the window's folder watch lists the new file; WRITE puts it into
// the simulated radio, whose flash then equals the HEX file's blocks.
void TestConvKit::fileConvToWrite() {
#ifdef _WIN32
    QSKIP("radio-sim runs on a POSIX pseudo-terminal");
#else
    if (!AccessCodeStore::HashingAvailable()) QSKIP("this build cannot check access codes");
    TestFolders folders;
    const QString hex = folders.root + "/fw.hex";
    QVERIFY(RunTool(TAV_FWGEN, {"--blocks", "12", "--seed", "5", "--out", hex}));
    QVERIFY(StoreAccessCode(folders.programDir, Manufacturing, "factory floor"));
    WriteIni(folders.programDir,
             "[Initialize]\nCOM_PORT=7\nBAUDRATE=115200\nCURRENT_DIR=" + folders.firmwareDir + "\n");
    // A stand-in tool beside the program leaves a mark when File Conv starts it.
    QFile tool(folders.programDir + "/ConvKit");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    const QString dump = folders.root + "/flash.bin";
    QProcess radio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAV_PORTS_DIR", folders.portsDir);
    radio.setProcessEnvironment(env);
    radio.start(TAV_RADIO_SIM, {"--register", "7", "--cable", "lc60", "--dump", dump});
    QVERIFY(radio.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return radio.canReadLine() || radio.bytesAvailable() > 0; }, 5000));
    qputenv("TAV_PORTS_DIR", folders.portsDir.toUtf8());

    Watcher w;
    w.accessCodes << QString("factory floor");
    QString written;
    w.script = [&](CRhoDlg& d) {
        QCOMPARE(d.m_runMode, int(Manufacturing));
        auto* list = ControlOf<QTableWidget>(d, IdFileList);
        QCOMPARE(list->rowCount(), 0);
        QTest::mouseClick(ControlOf<QPushButton>(d, IdFileConv), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folders.programDir + "/started"); }, 5000));

        IniProfile profile(U(folders.programDir + "/TAV.ini"));
        ConvKitWindow kit(profile, ReadSettings(profile, U(folders.programDir)).firmwareDir, U(hex));
        kit.show();
        Type(kit.FieldEdit(ConvField::FirmVersion), "2.00");
        QTest::mouseClick(kit.ConvertButton(), Qt::LeftButton);
        written = kit.ResultLabel()->text();
        kit.close();

        QVERIFY(QTest::qWaitFor([&] { return list->rowCount() == 1; }, 5000));
        QCOMPARE(list->item(0, 0)->text(), QString("RM310_V2.00.tav"));
        list->selectRow(0);
        ClickLater(ControlOf<QPushButton>(d, IdWrite));
        QVERIFY(QTest::qWaitFor([&] { return !w.boxes.isEmpty() && !d.WriteRunning(); }, 30000));
        d.close();
    };
    RunProgram(Options(folders, "-MANU"), w);
    QVERIFY(w.scriptRan);
    QVERIFY2(written.startsWith("Written: " + folders.firmwareDir + "/RM310_V2.00.tav \u2014 12 blocks"),
             qPrintable(written));
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY2(w.boxes[0].text.endsWith("Writing Complete."), qPrintable(w.boxes[0].text));
    QVERIFY(radio.waitForFinished(10000));
    QCOMPARE(ReadBytes(dump), HexTable(hex));
#endif
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestConvKit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_convkit.moc"
