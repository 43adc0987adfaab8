// The main dialog's rules over a recording view: reselect and the top row,
// the folder watch, WRITE without a file, the quit question, a signal to end,
// and the worker's end carried by its token.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "../image/image_test_util.h"
#include "access/access_code_store.h"
#include "app/path_join.h"
#include "app/single_instance.h"
#include "app/string_table.h"
#include "fake_comm_device.h"
#include "fake_radio.h"
#include "image/container_writer.h"
#include "job/line_trace.h"
#include "job/write_job.h"
#include "job/write_report.h"
#include "job/write_thread.h"
#include "ports_fixture.h"
#include "records/records_error.h"
#include "records/write_log.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "virtual_clock.h"
#include "window/dialog_session.h"
#include "window/dialog_write_host.h"
#include "window/main_dialog.h"
#include "window/port_tooltip.h"
#include "window/startup.h"

using namespace tav;
using namespace tav::test;
namespace fs = std::filesystem;

namespace {

// Draws nothing; keeps what a list view would hold and records the rest.
class FakeView final : public MainDialogView {
  public:
    // list state
    FileTable items;
    int selected = -1;
    int top = 0;
    int visibleRows = 10;
    MainDialog* dialog = nullptr;  // gets the selection change, as a list raises it

    // records
    std::vector<std::string> messages;
    std::vector<Caption> captions;  // of messages, in order
    std::vector<std::string> questions;
    std::vector<DefaultButton> questionDefaults;
    bool answerOk = false;
    std::function<void(const std::string&)> onMessage;  // while the box is open
    std::vector<ComboItem> portItems;
    int ended = 0;
    int promptsCreated = 0;
    std::atomic<bool> promptOpen{false};
    int timer = -1;
    std::vector<std::pair<std::uint64_t, WriteThreadOutcome>> posted;
    std::mutex postedMutex;

    void SetTitle(const std::string&) override {}
    void SetControlText(int, const std::string&) override {}
    void ShowControl(int, bool) override {}
    void EnableControl(int, bool) override {}
    int ListWidth() const override { return 400; }
    void ResetListColumns(int) override { items.clear(), selected = -1, top = 0; }
    void SetListItems(const FileTable& files) override { items = files, selected = -1, top = 0; }
    void SetHeaderArrow(int, int) override {}
    int SelectedItem() const override { return selected; }
    int SelectedFocusedItem() const override { return selected; }
    int TopItem() const override { return top; }
    void SelectItem(int index) override {
        selected = index;  // no scrolling
        if (dialog) dialog->OnFileSelected();
    }
    void SetTopItem(int index) override {
        const int last = std::max(0, static_cast<int>(items.size()) - visibleRows);
        top = std::clamp(index, 0, last);
    }
    void ShowFolder(const std::string&) override {}
    void ShowSignatureState(const std::string& text) override { signatureState = text; }
    std::string signatureState;
    void SetPaneText(const std::string&) override {}
    void SetPortItems(const std::vector<ComboItem>& ports, int selection) override {
        portItems = ports;
        portSelection = selection;
    }
    int PortSelection() const override { return portSelection; }
    void SetConnectedType(const std::string&) override {}
    void SetBaudItems(const std::vector<ComboItem>&, int selection) override { baudSelection = selection; }
    int BaudSelection() const override { return baudSelection; }
    void ShowMessage(const WriteMessage& m) override {
        messages.push_back(m.text);
        captions.push_back(m.caption);
        if (onMessage) onMessage(m.text);
    }
    bool AskOkCancel(const WriteMessage& m) override {
        questions.push_back(m.text);
        questionDefaults.push_back(m.defaultButton);
        return answerOk;
    }
    void SetProgressRange(int) override {}
    void SetWriteStatus(const std::string& text) override { statuses.push_back(text); }
    std::vector<std::string> statuses;  // the write's status line, in order
    void SetProgress(int) override {}
    void SetFolderTimer(int periodMs) override { timer = periodMs; }
    // The prompt is up from its creation until the write closes it.
    void CreateWritingPrompt() override { ++promptsCreated, promptOpen = true; }
    void RunWritingPrompt() override {}
    void DestroyWritingPrompt() override { promptOpen = false; }
    bool WritingPromptShown() const override { return promptOpen; }
    bool CloseWritingPrompt() override { return promptOpen.exchange(false); }
    // Calls run where they are made: a test reads what a write drew only
    // after the write's end was posted.
    void RunOnDialogThread(const std::function<void()>& call) override { call(); }
    void PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) override {
        std::lock_guard<std::mutex> lock(postedMutex);
        posted.emplace_back(token, outcome);
    }
    void EndDialog(bool) override { ++ended; }

    int portSelection = -1;
    int baudSelection = -1;
};

class Dialog final : public MainDialog {
  public:
    explicit Dialog(FakeView& view) : MainDialog(view) { view.dialog = this; }
};

class Folder {
  public:
    Folder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() / (std::string("tav-window-") + test->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~Folder() { fs::remove_all(m_path); }
    void File(const std::string& name) const { std::ofstream(m_path / name) << "not a container"; }
    std::string Path() const { return m_path.string(); }

  private:
    fs::path m_path;
};

// A dialog over a folder of 40 files f00.tav .. f39.tav, initialised.
struct Fixture {
    Folder folder;
    FakeView view;
    Dialog dialog{view};
    PortsFixture ports;

    explicit Fixture(int files = 40) {
        for (int i = 0; i < files; ++i) folder.File((i < 10 ? "f0" : "f") + std::to_string(i) + ".tav");
        dialog.m_firmwareDir = folder.Path();
        dialog.m_programDir = folder.Path();
        dialog.m_portSources = ports.Shared();
        dialog.InitDialogState();
        view.messages.clear();  // the newest file is no container
    }
};

}  // namespace

TEST(MainDialog, ReselectKeepsTheSelectedRowOnTop) {
    Fixture f;
    // A selection in the middle of the list, scrolled into view by the user.
    f.view.top = 20;
    f.view.SelectItem(25);
    f.view.messages.clear();

    // Descending by name: f25 moves to row 14 and becomes the top row.
    f.dialog.OnColumnClick(0);
    EXPECT_EQ(f.view.items[14].name, "f25.tav");
    EXPECT_EQ(f.view.selected, 14);
    EXPECT_EQ(f.view.top, 14);

    // Ascending again: back to row 25, on top.
    f.dialog.OnColumnClick(0);
    EXPECT_EQ(f.view.selected, 25);
    EXPECT_EQ(f.view.top, 25);

    // Near the end the list scrolls as far as it can.
    f.view.SelectItem(38);
    f.dialog.OnColumnClick(1);  // by date
    const int row = f.dialog.FindItemByName("f38.tav");
    EXPECT_EQ(f.view.selected, row);
    EXPECT_EQ(f.view.top, std::min(row, 30));
}

TEST(MainDialog, FolderWatchKeepsSelectionAndTopRow) {
    Fixture f;
    f.view.top = 12;
    f.view.SelectItem(17);
    ASSERT_FALSE(f.dialog.PaneText().empty());  // a header was shown
    // An unchanged folder changes nothing on screen.
    f.dialog.CheckFolderChanges();
    EXPECT_EQ(f.view.top, 12);
    // A new file: the list is refreshed, the same file selected again and the
    // same row index on top.
    f.folder.File("zz.tav");
    f.dialog.CheckFolderChanges();
    EXPECT_EQ(f.view.items.size(), 41u);
    EXPECT_EQ(f.view.selected, 17);
    EXPECT_EQ(f.view.top, 12);
}

TEST(MainDialog, WriteWithoutFileSelected) {
    Fixture f(0);  // an empty folder: nothing can be selected
    ASSERT_EQ(f.view.selected, -1);
    f.dialog.OnWrite();
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0], LoadString(str::CannotOpen));
    EXPECT_EQ(f.view.promptsCreated, 0);
    EXPECT_FALSE(f.dialog.WriteRunning());
    EXPECT_EQ(f.dialog.m_firmwareDir, f.folder.Path());
}

namespace {

// A worker body that runs until released, then ends like a write.
struct HeldWrite {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
    WriteThreadOutcome Run(MainDialog& dialog) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return released; });
        WriteThreadOutcome outcome;
        outcome.quitRequested = dialog.WriteStateRecord().stopRequest.load() == 1;
        return outcome;
    }
};

void WaitPosted(FakeView& view, std::size_t count) {
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> lock(view.postedMutex);
            if (view.posted.size() >= count) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the worker's end never came";
}

}  // namespace

TEST(MainDialog, QuitQuestionAndSignalDuringWrite) {
    for (const char* way : {"cancel", "ok", "signal"}) {
        SCOPED_TRACE(way);
        Fixture f(1);
        f.dialog.WriteStateRecord().stopRequest.store(0);
        HeldWrite held;
        WriteWorker& worker = f.dialog.Worker();
        FakeView& view = f.view;
        const std::uint64_t token = worker.Start(
            [&] { return held.Run(f.dialog); },
            [&view](std::uint64_t t, const WriteThreadOutcome& o) { view.PostWriteEnded(t, o); });
        ASSERT_NE(token, 0u);
        ASSERT_TRUE(f.dialog.WriteRunning());

        if (std::string(way) == "signal") {
            f.dialog.OnTerminate();
            EXPECT_TRUE(view.questions.empty());
        } else {
            view.answerOk = std::string(way) == "ok";
            f.dialog.OnCloseButton();
            ASSERT_EQ(view.questions.size(), 1u);
            // Its own words first, then what becomes of the radio; Enter gives Cancel.
            EXPECT_EQ(view.questions[0].rfind(std::string(LoadString(str::ConfirmQuit)) + "\n", 0), 0u)
                << view.questions[0];
            EXPECT_NE(view.questions[0].find("will not hold a complete firmware"), std::string::npos);
            EXPECT_EQ(view.questionDefaults[0], DefaultButton::Cancel);
        }
        const bool quits = std::string(way) != "cancel";
        EXPECT_EQ(f.dialog.WriteStateRecord().stopRequest.load(), quits ? 1 : 0);
        EXPECT_EQ(view.ended, 0);  // never while the worker runs

        held.Release();
        WaitPosted(view, 1);
        f.dialog.OnWriteFinished(WriteResult::Failed);
        f.dialog.OnWriteEnded(view.posted[0].first, view.posted[0].second);
        EXPECT_EQ(view.ended, quits ? 1 : 0);
        EXPECT_FALSE(f.dialog.WriteRunning());
        f.dialog.WriteStateRecord().stopRequest.store(0);
    }
}

TEST(MainDialog, LateEndOfAnEarlierWriteIsIgnored) {
    Fixture f(1);
    FakeView& view = f.view;
    WriteWorker& worker = f.dialog.Worker();
    auto post = [&view](std::uint64_t t, const WriteThreadOutcome& o) { view.PostWriteEnded(t, o); };
    WriteThreadOutcome quit;
    quit.quitRequested = true;  // an earlier write that asked to end the program

    const std::uint64_t first = worker.Start([quit] { return quit; }, post);
    WaitPosted(view, 1);
    f.dialog.OnWriteFinished(WriteResult::Finished);
    // The next write starts before the first one's end has been delivered.
    HeldWrite held;
    const std::uint64_t second = worker.Start([&] { return held.Run(f.dialog); }, post);
    ASSERT_NE(first, second);
    f.dialog.OnWriteEnded(first, quit);  // late: ignored, the second write still runs
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(worker.Running());
    f.dialog.OnWriteEnded(first, quit);
    EXPECT_EQ(view.ended, 0);

    held.Release();
    WaitPosted(view, 2);
    f.dialog.OnWriteEnded(second, view.posted[1].second);
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(worker.End(second));  // joined once; a second end is no end
    EXPECT_EQ(view.ended, 0);
}

#ifndef _WIN32
// WRITE_LOG: every write leaves its row, here a port that cannot be opened
// (the fixture's "Not Found" item has no device); a log that cannot take the
// row refuses the write before the radio is touched.
TEST(MainDialog, WriteLogTakesEachWritesRowOrRefusesTheWrite) {
    Fixture f(0);
    ContainerHeader header = SampleHeader();
    header.m_productCode = " RM310 PORTABLE ";
    RecordList records;
    for (std::uint16_t a = 0; a < 1500; a += 16)
        records.push_back(WithChecksum(DataBody(a, Bytes(16, a & 0xFF))));
    records.push_back(WithChecksum(EofBody()));
    const std::string file = f.folder.Path() + "/fw.tav";
    std::string error;
    ASSERT_TRUE(ContainerWriter(7).WriteFile(file, header, records, std::nullopt, error)) << error;
    f.dialog.RefreshFileList();
    f.view.SelectItem(f.dialog.FindItemByName("fw.tav"));
    f.view.messages.clear();

    f.dialog.m_writeLogPath = f.folder.Path() + "/no/such/folder/writes.csv";
    f.dialog.OnWrite();
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].rfind("The write log cannot be written", 0), 0u) << f.view.messages[0];
    EXPECT_EQ(f.view.promptsCreated, 0);
    EXPECT_FALSE(f.dialog.WriteRunning());

    const std::string log = f.folder.Path() + "/writes.csv";
    f.dialog.m_writeLogPath = log;
    // RECORDS= naming a server that cannot be reached: the record waits in the outbox.
    const Outbox outbox(f.folder.Path() + "/outbox.txt");
    f.dialog.m_records = std::make_shared<RecordsSender>(
        outbox, OdbcStoreFactory(ResolveRecordsConnection("Driver={unclosed", false, nullptr), nullptr));
    f.dialog.OnWrite();
    WaitPosted(f.view, 1);
    f.dialog.OnWriteEnded(f.view.posted[0].first, f.view.posted[0].second);
    // The write reached the window through the dialog's host: the error's
    // box with what to check in it, then the controls back.
    ASSERT_EQ(f.view.messages.size(), 2u);
    EXPECT_EQ(f.view.messages[1].rfind("Error : 01\nComm Port Open Error\n\n", 0), 0u) << f.view.messages[1];
    EXPECT_EQ(f.view.timer, kFolderTimerAfterWriteMs);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string rows = text.str();
    const std::string first = std::string(kWriteLogHeader) + "\r\n";
    ASSERT_EQ(rows.rfind(first, 0), 0u) << rows;
    const std::string row = rows.substr(first.size());
    EXPECT_NE(row.find(",COM1,"), std::string::npos) << row;
    EXPECT_NE(row.find(",lc20,38400," + file + ","), std::string::npos) << row;
    EXPECT_NE(row.find(",Error : 01 / Comm Port Open Error,1,,unsigned,,\r\n"), std::string::npos) << row;
    OutboxState waiting;
    ASSERT_EQ(outbox.Read(waiting).text, "");
    ASSERT_EQ(waiting.pending.size(), 1u);
    EXPECT_EQ(FormatWriteLogRow(waiting.pending[0].row), row);
}
#endif

namespace {

// A container of one block for the product given, in the dialog's folder,
// selected in the list.
void SelectFirmware(const Folder& folder, MainDialog& dialog, FakeView& view,
                    const std::string& productCode) {
    ContainerHeader header = SampleHeader();
    header.m_productCode = productCode;
    const RecordList records{WithChecksum(DataBody(0, Bytes(16, 1))), WithChecksum(EofBody())};
    std::string error;
    ASSERT_TRUE(ContainerWriter(7).WriteFile(folder.Path() + "/fw.tav", header, records, std::nullopt, error))
        << error;
    dialog.RefreshFileList();
    view.SelectItem(dialog.FindItemByName("fw.tav"));
    view.messages.clear();
}

void SelectFirmware(Fixture& f, const std::string& productCode) {
    SelectFirmware(f.folder, f.dialog, f.view, productCode);
}

constexpr const char* kKnownProduct = " RM310 PORTABLE ";  // no supply-voltage notice
constexpr const char* kOtherProduct = " XX999 MOBILE   ";  // the notice comes first

// Port sources that can be swapped for others between two scans, as a
// machine's ports change when a cable is re-plugged.
class ChangingSources final : public PortSources {
  public:
    std::shared_ptr<PortSources> now;
    SourceResult OpenKey(const std::string& path, KeyHandle* key) override { return now->OpenKey(path, key); }
    SourceResult EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) override {
        return now->EnumValue(key, index, value);
    }
    SourceResult EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) override {
        return now->EnumSubKey(key, index, name);
    }
    void CloseKey(KeyHandle key) override { now->CloseKey(key); }
    bool OpenDeviceSet() override { return now->OpenDeviceSet(); }
    DeviceResult EnumDevice(std::uint32_t index, std::string* name) override {
        return now->EnumDevice(index, name);
    }
    void CloseDeviceSet() override { now->CloseDeviceSet(); }
    PlatformFamily GetPlatformFamily() override { return now->GetPlatformFamily(); }
    std::string DevicePath(int number) override { return now->DevicePath(number); }
    int PortNumberOfDevice(const std::string& path) override { return now->PortNumberOfDevice(path); }
};

// A machine with COM3 on `device3` and, unless empty, COM7 on `device7`.
std::shared_ptr<PortSources> Machine(const std::string& device3, const std::string& device7) {
    PortsFixture ports;
    ports.Serial("COM3").Tree("USB\\3", "USB Serial Port (COM3)").Device("USB Serial Port (COM3)");
    ports.Sources().SetDevicePath(3, device3);
    if (!device7.empty()) {
        ports.Serial("COM7").Tree("USB\\7", "USB Serial Port (COM7)").Device("USB Serial Port (COM7)");
        ports.Sources().SetDevicePath(7, device7);
    }
    return ports.Shared();
}

}  // namespace

// WRITE opens the device the chosen number names at that moment: the one it
// was listed with, the new node of a re-plugged cable (and the list shows
// it), or nothing when the cable was pulled (error 01 saying so).
TEST(MainDialog, WriteResolvesTheChosenPortAgain) {
    const struct {
        const char* name;
        std::string device7;  // at WRITE; "" pulled
        std::string opened;   // "" nothing opened
    } cases[] = {
        {"same", "/dev/ttyUSB1", "/dev/ttyUSB1"},
        {"re-plugged", "/dev/ttyUSB4", "/dev/ttyUSB4"},
        {"pulled", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        FakeView view;
        Dialog dialog{view};
        auto sources = std::make_shared<ChangingSources>();
        sources->now = Machine("/dev/ttyS0", "/dev/ttyUSB1");
        dialog.m_firmwareDir = folder.Path();
        dialog.m_programDir = folder.Path();
        dialog.m_portSources = sources;
        dialog.m_comPort = 7;
        std::string opened;
        dialog.m_writeBody = [&opened](const WriteJob&, WriteState&, WriteHost&, const std::string& device,
                                       RunMode) {
            opened = device;
            return WriteThreadOutcome{};
        };
        dialog.InitDialogState();
        ASSERT_EQ(view.portItems.size(), 2u);
        ASSERT_EQ(view.portSelection, 1);
        ASSERT_EQ(view.portItems[1].device, "/dev/ttyUSB1");
        SelectFirmware(folder, dialog, view, kKnownProduct);  // no notice before the port

        sources->now = Machine("/dev/ttyS0", c.device7);
        dialog.OnWrite();
        if (!c.opened.empty()) {
            WaitPosted(view, 1);
            dialog.OnWriteFinished(WriteResult::Failed);
            dialog.OnWriteEnded(view.posted[0].first, view.posted[0].second);
            EXPECT_EQ(opened, c.opened);
            EXPECT_TRUE(view.messages.empty()) << view.messages[0];
            ASSERT_EQ(view.portItems.size(), 2u);
            EXPECT_EQ(view.portItems[1].device, c.opened);  // the list shows the device now
        } else {
            // One box: the error, a blank line, what happened to the port.
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(
                view.messages[0].rfind("Error : 01\nComm Port Open Error\n\nCOM7 is no longer connected", 0),
                0u)
                << view.messages[0];
            EXPECT_EQ(view.captions[0], Caption::Error);
            EXPECT_EQ(view.promptsCreated, 0);
            EXPECT_FALSE(dialog.WriteRunning());
            EXPECT_EQ(view.portItems.size(), 1u);  // COM3 alone
        }
    }
}

// A quit that comes while a box of WRITE is open, or between a write's end
// and its end message, starts no further write, and the program ends.
TEST(MainDialog, QuitBeforeTheWorkerStartsNoWrite) {
    // A signal while the supply-voltage notice is open.
    {
        Fixture f(0);
        SelectFirmware(f, kOtherProduct);
        f.view.onMessage = [&f](const std::string& text) {
            if (text == LoadString(str::SupplyVoltageNotice)) f.dialog.OnTerminate();
        };
        f.dialog.OnWrite();
        EXPECT_EQ(f.view.messages.size(), 1u);
        EXPECT_EQ(f.view.ended, 1);
        EXPECT_EQ(f.view.promptsCreated, 0);
        EXPECT_FALSE(f.dialog.WriteRunning());
    }
    // A signal during a write, then WRITE clicked after the write has given
    // the controls back but before its end message came.
    {
        Fixture f(0);
        SelectFirmware(f, kKnownProduct);
        f.dialog.WriteStateRecord().stopRequest.store(0);
        HeldWrite held;
        f.dialog.m_writeBody = [&](const WriteJob&, WriteState&, WriteHost&, const std::string&, RunMode) {
            return held.Run(f.dialog);
        };
        f.dialog.OnWrite();
        ASSERT_TRUE(f.dialog.WriteRunning());
        f.dialog.OnTerminate();
        held.Release();
        WaitPosted(f.view, 1);
        f.dialog.OnWriteFinished(WriteResult::Failed);
        f.dialog.OnWrite();  // the gap
        EXPECT_EQ(f.view.promptsCreated, 1);
        EXPECT_EQ(f.dialog.WriteStateRecord().stopRequest.load(), 1);
        f.dialog.OnWriteEnded(f.view.posted[0].first, f.view.posted[0].second);
        EXPECT_EQ(f.view.ended, 1);
        f.dialog.WriteStateRecord().stopRequest.store(0);
    }
}

// LAST_RESULT tells whether the most recent WRITE finished: one refused
// before its worker starts counts as a failed write, not as the write before.
TEST(MainDialog, LastResultIsZeroAfterAWriteRefusedBeforeItsWorker) {
    const struct {
        const char* what;
        std::function<void(Fixture&)> choose;
        std::string box;
    } cases[] = {
        {"no file", [](Fixture&) {}, LoadString(str::CannotOpen)},
        {"a file without blocks",
         [](Fixture& f) {
             const RecordList records{WithChecksum(EofBody())};
             std::string error;
             ASSERT_TRUE(ContainerWriter(7).WriteFile(f.folder.Path() + "/empty.tav", SampleHeader(), records,
                                                      std::nullopt, error))
                 << error;
             f.dialog.RefreshFileList();
             f.view.SelectItem(f.dialog.FindItemByName("empty.tav"));
             f.view.messages.clear();
         },
         LoadString(str::FormatError)},
    };
    for (const auto& c : cases) {
        Fixture f(0);
        c.choose(f);
        f.dialog.WriteStateRecord().lastResult.store(true);  // the write before finished
        f.dialog.OnWrite();
        ASSERT_EQ(f.view.messages.size(), 1u) << c.what;
        EXPECT_EQ(f.view.messages[0], c.box) << c.what;
        EXPECT_EQ(f.view.promptsCreated, 0) << c.what;
        EXPECT_FALSE(f.dialog.WriteStateRecord().lastResult.load()) << c.what;
    }
}

namespace {

// A database that refuses every record until it is brought up.
class SwitchedStore final : public RecordsStore {
  public:
    explicit SwitchedStore(std::shared_ptr<std::atomic<bool>> up) : m_up(std::move(up)) {}
    RecordsError Open() override {
        return *m_up ? RecordsError() : SqlError("08001", "[08001] could not connect to server");
    }
    RecordsError Insert(const WriteRecord&) override {
        return *m_up ? RecordsError() : SqlError("08S01", "[08S01] connection lost");
    }
    RecordsError Select(const RecordFilter&, std::vector<WriteRecord>&) override { return {}; }

  private:
    std::shared_ptr<std::atomic<bool>> m_up;
};

}  // namespace

// A record the database did not take is said on the result line, with how
// many wait, never in a box in the way of the next radio; the line after the
// outbox drained says so once.
TEST(MainDialog, ResultLineSaysWhatWaitsInTheOutboxAndWhenItDrains) {
    Fixture f(0);
    SelectFirmware(f, kKnownProduct);
    auto up = std::make_shared<std::atomic<bool>>(false);
    f.dialog.m_records = std::make_shared<RecordsSender>(
        Outbox(f.folder.Path() + "/outbox.txt"), [up] { return std::make_unique<SwitchedStore>(up); });
    const struct {
        bool databaseUp;
        std::string says;  // at the end of the line; empty: no word of the records
    } writes[] = {
        {false, "; record waits in the outbox (1 waiting)"},
        {false, "; record waits in the outbox (2 waiting)"},
        {true, "; outbox sent: every record is in the database"},
        {true, ""},
    };
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        *up = writes[i].databaseUp;
        f.dialog.OnWrite();  // the fixture's port cannot be opened: Error 01, and a record
        WaitPosted(f.view, i + 1);
        f.dialog.OnWriteEnded(f.view.posted[i].first, f.view.posted[i].second);
        const std::string line = f.view.statuses.back();
        EXPECT_EQ(line.rfind("Last write ", 0), 0u) << line;
        if (writes[i].says.empty())
            EXPECT_EQ(line.find("outbox"), std::string::npos) << line;
        else
            EXPECT_TRUE(
                line.size() > writes[i].says.size() &&
                line.compare(line.size() - writes[i].says.size(), std::string::npos, writes[i].says) == 0)
                << i << ": " << line;
    }
    for (const std::string& box : f.view.messages) EXPECT_EQ(box.find("outbox"), std::string::npos) << box;
}

// A failed write's trace is saved beside the outbox and the result line
// names it; a write whose port never opened keeps none.
TEST(MainDialog, ResultLineNamesTheTraceOfAFailedWrite) {
    Fixture f(0);
    SelectFirmware(f, kKnownProduct);
    f.dialog.m_writeBody = [](const WriteJob&, WriteState&, WriteHost&, const std::string&, RunMode) {
        auto trace = std::make_shared<LineTrace>();
        trace->AddText(0, TraceEventKind::Open, "/dev/ttyUSB0");
        const std::uint8_t call = 0x5A;
        trace->AddBytes(1000, TraceEventKind::Rx, &call, 1);
        WriteThreadOutcome outcome;
        outcome.promptShown = true;
        outcome.error = ErrorKind::Product;
        outcome.trace = trace;
        return outcome;
    };
    f.dialog.OnWrite();
    WaitPosted(f.view, 1);
    f.dialog.OnWriteEnded(f.view.posted[0].first, f.view.posted[0].second);
    const std::string line = f.view.statuses.back();
    const std::string folder = JoinPath(f.folder.Path(), "traces");
    const std::size_t at = line.find("; line trace: " + folder);
    ASSERT_NE(at, std::string::npos) << line;
    const std::string path = line.substr(at + std::string("; line trace: ").size());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("# error: 4\n"), std::string::npos) << path;

    // The fixture's own port cannot be opened: Error 01, and no trace.
    f.dialog.m_writeBody = [](const WriteJob& job, WriteState& state, WriteHost& host,
                              const std::string& device, RunMode runMode) {
        WriteRun run(host, state);
        return RunWriteOnDevice(job, run, device, runMode);
    };
    f.dialog.OnWrite();
    WaitPosted(f.view, 2);
    f.dialog.OnWriteEnded(f.view.posted[1].first, f.view.posted[1].second);
    EXPECT_EQ(f.view.statuses.back().find("trace"), std::string::npos) << f.view.statuses.back();
}

// The countdown of the wait for the radio tells the time really left: each
// of the 32 attempts takes longer than its 500 ms timeout (here 610 ms, as
// measured), and the countdown reaches 0 when the wait ends, not seconds
// before it.
TEST(DialogWriteHost, WaitCountdownTellsTheTimeReallyLeft) {
    Fixture f(0);
    DialogWriteHost host(f.dialog, f.view);
    host.SetPortName("COM7");
    std::int64_t now = 0;
    host.SetClock([&now] { return now; });
    constexpr int kAttempts = 32, kAttemptMs = 610;
    host.RadioAwaited(kAttempts * 500);
    EXPECT_EQ(f.view.statuses.back(), "COM7: waiting for the radio, 16 s left");
    for (int done = 1; done <= kAttempts; ++done) {
        now += kAttemptMs;
        host.RadioAwaited(unsigned(kAttempts - done) * 500);
        const std::string& text = f.view.statuses.back();
        const int shown = std::stoi(text.substr(text.find(", ") + 2));
        const int reallyLeft = (kAttempts - done) * kAttemptMs;
        EXPECT_LE(std::abs(shown * 1000 - reallyLeft), 1000) << "after " << done << " attempts: " << text;
    }
    // A new wait (the next write) counts from its own start.
    host.RadioAwaited(kAttempts * 500);
    EXPECT_EQ(f.view.statuses.back(), "COM7: waiting for the radio, 16 s left");
}

// WRITE while the write before is still keeping its record (the database
// has up to its bound to answer) starts at once: the window's thread never
// waits for the earlier thread, and the records still go out in order.
TEST(WriteWorker, NextWriteStartsWhileTheOneBeforeStillKeepsItsRecord) {
    WriteWorker worker;
    std::mutex m;
    std::vector<int> order;
    std::promise<void> releaseFirst, releaseSecond;
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::shared_future<void> second = releaseSecond.get_future().share();
    auto body = [&](int n, std::shared_future<void> gate) {
        return [&m, &order, n, gate] {
            gate.wait();
            std::lock_guard<std::mutex> lock(m);
            order.push_back(n);
            return WriteThreadOutcome{};
        };
    };
    ASSERT_NE(worker.Start(body(1, first), nullptr), 0u);
    worker.WriteFinished();  // the write is over; its thread keeps the record
    auto start = std::async(std::launch::async, [&] { return worker.Start(body(2, second), nullptr); });
    const bool startedAtOnce = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    releaseFirst.set_value();
    EXPECT_TRUE(startedAtOnce) << "WRITE waited for the earlier write's thread";
    EXPECT_NE(start.get(), 0u);
    // The earlier thread ending does not speak for the current write.
    for (int i = 0; i < 5000 && !worker.Finished(); ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!order.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(worker.Finished());
    releaseSecond.set_value();
    worker.Join();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A relative WRITE_LOG is taken from the settings file's folder, which an
// installed program can write, not from the program's own folder.
TEST(DialogSession, RelativeWriteLogLivesBesideTheSettings) {
    Folder folder;
    const std::string programDir = JoinPath(folder.Path(), "program");
    const std::string settingsDir = JoinPath(folder.Path(), "settings");
    fs::create_directories(programDir);
    fs::create_directories(settingsDir);
    std::ofstream(JoinPath(settingsDir, kSettingsFileName)) << "[Initialize]\nWRITE_LOG=writes.csv\n";
    IniProfile profile(JoinPath(settingsDir, kSettingsFileName));
    FakeView view;
    Dialog dialog{view};
    PortsFixture ports;
    dialog.m_portSources = ports.Shared();
    std::string writeLog;
    RunDialogSession(dialog, profile, {programDir, programDir, settingsDir, folder.Path()}, [&] {
        dialog.InitDialogState();
        writeLog = dialog.m_writeLogPath;
    });
    EXPECT_EQ(writeLog, JoinPath(settingsDir, "writes.csv"));
}

// Start-up over a recording front. A second copy ends before anything is made
// or asked. Otherwise the dialog comes first, an access-code file that cannot
// be read is told before the prompt, the prompt's Cancel leaves Normal, and
// the settings file beside the program is opened before the modal run and
// written back after it.
TEST(Startup, StepsRunInOrderAndASecondCopyTouchesNothing) {
    class CancelPrompt final : public AccessPrompt {
      public:
        explicit CancelPrompt(std::vector<std::string>& calls) : m_calls(calls) {}
        bool Ask(std::string&) override {
            m_calls.push_back("ask");
            return false;
        }

      private:
        std::vector<std::string>& m_calls;
    };
    class RecordingFront final : public StartupFront {
      public:
        std::vector<std::string> calls;
        FakeView view;
        std::optional<Dialog> dialog;

        MainDialog& MakeDialog() override {
            calls.push_back("dialog");
            return dialog.emplace(view);
        }
        std::unique_ptr<AccessPrompt> CreatePrompt() override {
            calls.push_back("prompt");
            return std::make_unique<CancelPrompt>(calls);
        }
        void AccessFileUnreadable(const AccessCodeStore&) override { calls.push_back("unreadable"); }
        std::unique_ptr<Profile> OpenProfile(const std::string& path) override {
            calls.push_back("profile " + fs::path(path).filename().string());
            return std::make_unique<IniProfile>(path);
        }
        void RunModal() override { calls.push_back("modal"); }
    };
    struct Case {
        const char* name;
        bool otherCopyRuns;
        const char* tail;
        StartupEnd end;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"second copy", true, "-MANU", StartupEnd::SecondCopy, {}},
        {"normal", false, "", StartupEnd::Ran, {"dialog", "prompt", "profile TAV.ini", "modal"}},
        {"guarded, unreadable codes",
         false,
         "-MANU",
         StartupEnd::Ran,
         {"dialog", "unreadable", "prompt", "ask", "profile TAV.ini", "modal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // A folder in the file's place: the codes cannot be read.
        fs::create_directories(fs::path(folder.Path()) / kAccessCodeFileName);
        // Forward slashes: the name is also a mutex name, which takes no backslash.
        const std::string lock = (fs::path(folder.Path()) / "tav.lock").generic_string();
        std::optional<SingleInstance> other;
        if (c.otherCopyRuns) other.emplace(lock);
        RecordingFront front;
        EXPECT_EQ(RunStartup({c.tail, folder.Path(), lock, ""}, front), c.end);
        EXPECT_EQ(front.calls, c.calls);
        EXPECT_EQ(fs::exists(JoinPath(folder.Path(), kSettingsFileName)), c.end == StartupEnd::Ran);
        if (front.dialog) {
            EXPECT_EQ(front.dialog->m_runMode, Normal);
        }
    }
}

// Errors 01, 04 and 10 reach a window as one box: the numbered text first,
// unchanged, then after a blank line why and what to do, captioned Error.
// The write's verdict (the write log's result) stays the numbered text.
TEST(MainDialog, NumberedErrorAndItsReasonShareOneBox) {
    struct Case {
        const char* name;
        std::function<void(FakeCommDevice&, FakeRadio&)> setUp;
        std::string error;
        std::string reasonHas;
    };
    const Case cases[] = {
        {"01 port",
         [](FakeCommDevice& d, FakeRadio&) {
             d.failNext["Open"] = 1;
             d.openFailure.reason = PortOpenReason::InUse;
             d.openFailure.device = "/dev/ttyUSB0";
         },
         "Error : 01\nComm Port Open Error", "/dev/ttyUSB0"},
        {"04 product", [](FakeCommDevice&, FakeRadio& r) { r.productCode.fill('B'); },
         "Error : 04\nProduct Error.", "BBBBBBBBBBBBBBBB"},
        {"10 no radio", [](FakeCommDevice&, FakeRadio& r) { r.sendSync = false; },
         "Error : 10\nTime out error.\nRetry to write the firmware.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView view;
        Dialog dialog{view};
        DialogWriteHost host(dialog, view);
        VirtualClock clock;
        FakeCommDevice device{clock};
        FakeRadio radio{device, clock};
        c.setUp(device, radio);
        radio.Start();
        TransferRecord transfer;
        for (int i = 0; i < 16; ++i) transfer.productCode[i] = 'A';
        transfer.blocks.resize(1);
        const WriteJob job{3, NoCable, 38400, &transfer};
        view.promptOpen = true;
        OwnedWriteState owned;
        owned.containerFile = ReadAsContainer;
        WriteState state = owned.Bind();
        const WriteThreadOutcome outcome = WriteThread(job, state, host, device, clock, Normal);
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string& box = view.messages[0];
        EXPECT_EQ(box.rfind(c.error + "\n\n", 0), 0u) << box;
        EXPECT_GT(box.size(), c.error.size() + 2) << box;
        EXPECT_NE(box.find(c.reasonHas), std::string::npos) << box;
        EXPECT_EQ(view.captions[0], Caption::Error);
        EXPECT_EQ(VerdictOf(outcome).text, c.error);
    }
}

TEST(ErrorBoxText, ReasonFollowsAfterABlankLine) {
    EXPECT_EQ(ErrorBoxText("Error : 04\nProduct Error.", "Why.\nWhat to do."),
              "Error : 04\nProduct Error.\n\nWhy.\nWhat to do.");
    EXPECT_EQ(ErrorBoxText("Error : 05\n0A Block Timeout Error 1.", ""),
              "Error : 05\n0A Block Timeout Error 1.");
}

TEST(PortToolTip, NamesTheDeviceAndTheAdapter) {
    AdapterInfo ftdi;
    ftdi.found = true;
    ftdi.vendorId = "0403";
    ftdi.productId = "6001";
    ftdi.chipFamily = "FTDI";
    ftdi.manufacturer = "FTDI";
    ftdi.product = "LC-60 USB Programming Cable";
    ftdi.serialNumber = "A50285BI";
    AdapterInfo bare;
    bare.found = true;
    const struct {
        std::string device;
        AdapterInfo adapter;
        std::string tip;
    } cases[] = {
        {"/dev/ttyUSB0", ftdi,
         "/dev/ttyUSB0\nUSB adapter: LC-60 USB Programming Cable, FTDI (FTDI), serial A50285BI, 0403:6001"},
        {"/dev/ttyUSB1", bare, "/dev/ttyUSB1\nUSB adapter: unnamed, serial none"},
        {"/dev/ttyS0", AdapterInfo{}, "/dev/ttyS0\nno USB adapter"},
        {"", ftdi, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PortToolTipText(c.device, c.adapter), c.tip);
}

// The check before a write: a file the signature policy or the line refuses
// is named in one box, and no prompt and no worker start; the status bar
// says the selected file's signature state. The settings read as written,
// or in their safe reading.
TEST(MainDialog, AFileThePolicyRefusesIsOneBoxAndNoWrite) {
    Fixture f(0);
    f.dialog.m_gate.settings.policy = SignaturePolicy::Require;
    SelectFirmware(f, kKnownProduct);
    EXPECT_EQ(f.view.signatureState, "Not signed");
    f.dialog.OnWrite();
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].rfind("The firmware file is refused: the file is not signed", 0), 0u)
        << f.view.messages[0];
    EXPECT_EQ(f.view.promptsCreated, 0);
    EXPECT_FALSE(f.dialog.WriteRunning());

    const std::string ini = f.folder.Path() + "/TAV.ini";
    const struct {
        const char* lines;
        SignaturePolicy policy;
        bool blocks;
    } cases[] = {
        {"", SignaturePolicy::Warn, false},
        {"SIGNATURE=off\n", SignaturePolicy::Off, false},
        {"SIGNATURE=Require\nLINE=L1\n", SignaturePolicy::Require, false},
        {"SIGNATURE=requir\n", SignaturePolicy::Require, false},  // a typing slip is the safe policy
        {"LINE=../etc\n", SignaturePolicy::Warn, true},
    };
    for (const auto& c : cases) {
        std::ofstream(ini, std::ios::trunc) << "[Initialize]\n" << c.lines;
        const WindowGate gate = WindowGateSettings(IniProfile(ini), f.folder.Path() + "/outbox.txt");
        EXPECT_EQ(gate.settings.policy, c.policy) << c.lines;
        EXPECT_EQ(gate.blocksWrites, c.blocks) << c.lines;
        EXPECT_EQ(gate.problem.empty(),
                  std::string(c.lines).find("requir\n") == std::string::npos && !c.blocks)
            << c.lines;
    }
    f.dialog.m_gate.blocksWrites = true;
    f.dialog.m_gate.problem = "LINE=../etc is not a line's name";
    f.view.messages.clear();
    f.dialog.OnWrite();
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0], "LINE=../etc is not a line's name");
    EXPECT_EQ(f.view.promptsCreated, 0);
}
