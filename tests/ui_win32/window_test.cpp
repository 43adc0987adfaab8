// The Win32 window driven in-process by its control ids: start-up with and
// without a settings file, the access-code dialog, the file list and its
// sort, the pane, the port and baud lists, WRITE with its prompt, Cancel,
// errors, the quit question and the ways out.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "access/access_code_store.h"
#include "app/path_join.h"
#include "app/string_table.h"
#include "app/utf8_path.h"
#include "convkit/convkit_win32.h"
#include "fake_comm_device.h"
#include "fake_radio.h"
#include "image/container_writer.h"
#include "job/write_job.h"
#include "job/write_thread.h"
#include "ports_fixture.h"
#include "settings/settings.h"
#include "ui_win32/resource.h"
#include "ui_win32/rho_app.h"
#include "ui_win32/win32_text.h"
#include "virtual_clock.h"
#include "window_driver.h"

namespace tav {
namespace {

using test::WindowDriver;
using win32::Narrow;
using win32::Widen;

constexpr const char* kProductCode = " RM310 PORTABLE ";

// A full Intel HEX record: the body and its checksum.
ByteString WithChecksum(ByteString body) {
    unsigned sum = 0;
    for (std::uint8_t b : body) sum += b;
    body.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return body;
}

// A scratch program folder: TAV.ini and firmware files go here. Names are
// UTF-8, as the program carries them; `suffix` ends the folder's name.
class Folder {
  public:
    explicit Folder(const std::string& suffix = "") {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path() /
                 PathFromUtf8("tav-window-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter++) + suffix);
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string Path() const { return Utf8FromPath(m_path); }
    std::string File(const std::string& name) const { return Utf8FromPath(m_path / PathFromUtf8(name)); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(PathFromUtf8(File(name)), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(PathFromUtf8(File(name)), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A container file of `blocks` blocks, modified `minutesAgo` minutes ago.
    void Firmware(const std::string& name, int minutesAgo, int blocks = 2,
                  const std::string& product = "RM310") const {
        ContainerHeader header;
        header.m_productName = product;
        header.m_firmVersion = "Ver.1.02";
        header.m_fileName = name;
        header.m_chipName = "CHIP-A";
        header.m_productCode = kProductCode;
        header.m_productAddress = "0x00000000";
        std::string error;
        ContainerWriter writer(7);
        ASSERT_TRUE(writer.WriteFile(File(name), header, Records(blocks), std::nullopt, error)) << error;
        std::filesystem::last_write_time(
            PathFromUtf8(File(name)),
            std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    }

    // The same records as an Intel HEX file.
    void Hex(const std::string& name, int blocks = 2) const {
        std::string text;
        for (const auto& record : Records(blocks)) {
            text += ':';
            for (std::uint8_t b : record) {
                static const char digits[] = "0123456789ABCDEF";
                text += digits[b >> 4];
                text += digits[b & 0x0F];
            }
            text += "\r\n";
        }
        Write(name, text);
    }

  private:
    // One 16-byte data record at the start of each 1 KiB block, then the end record.
    static RecordList Records(int blocks) {
        RecordList records;
        for (int b = 0; b < blocks; ++b) {
            ByteString body = {16, static_cast<std::uint8_t>((b * 4) & 0xFF), 0, 0};
            for (int i = 0; i < 16; ++i) body.push_back(static_cast<std::uint8_t>(b * 16 + i));
            records.push_back(WithChecksum(body));
        }
        records.push_back(ByteString{0, 0, 0, 1, 0xFF});
        return records;
    }

    std::filesystem::path m_path;
};

// COM3 with an LC-40 cable, COM5 with an LC-60 cable.
std::shared_ptr<PortSources> TwoCables() {
    test::PortsFixture f;
    f.Serial("COM3").Serial("COM5");
    f.Tree("USB\\3", "Cable (COM3)").Tree("USB\\5", "Cable (COM5)");
    f.Device("LC-40 Cable (COM3)").Device("LC-60 Cable (COM5)");
    return f.Shared();
}

// The same, with the devices behind the ports and COM5's USB adapter as the
// registry names it.
std::shared_ptr<PortSources> TwoCablesOneAdapter() {
    auto sources = std::static_pointer_cast<MemoryPortSources>(TwoCables());
    sources->SetDevicePath(3, "\\\\.\\COM3");
    sources->SetDevicePath(5, "\\\\.\\COM5");
    const std::string instance = test::PortsFixture::EnumPath("FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000");
    sources->AddString(instance, "DeviceDesc", "@oem1.inf,%desc%;LC-60 USB Programming Cable");
    sources->AddString(instance, "Mfg", "@oem1.inf,%mfg%;FTDI");
    sources->AddString(instance, "Service", "FTSER2K");
    sources->AddString(instance + "\\Device Parameters", "PortName", "COM5");
    return sources;
}

// The value of key= in the settings text; nullopt when the key is missing.
std::optional<std::string> IniValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// Runs the program on this thread while `drive` works it from another. The
// program must end by the driver's doing; what is left open fails the test.
void RunWindow(win32::StartOptions options, const std::function<void(WindowDriver&)>& drive) {
    static int instance = 0;
    options.mutexName =
        "TAV_TEST_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(instance++);
    WindowDriver driver(GetCurrentThreadId());
    std::thread thread([&] {
        drive(driver);
        const bool ended = WindowDriver::WaitUntil(
            [&] {
                for (HWND hwnd : driver.Windows())
                    if (IsWindowVisible(hwnd)) return false;
                return true;
            },
            10000);
        if (!ended) {
            ADD_FAILURE() << "the window did not end";
            driver.CloseEverything(IDC_FILE_LIST);
        }
    });
    win32::CRhoApp app;
    app.InitInstance(options);
    thread.join();
}

// The program in the manufacturing mode: its access code stored beside it,
// typed by EnterAccessCode.
constexpr const wchar_t* kFactoryCode = L"factory access";
void InManufacturingMode(const Folder& program, win32::StartOptions& options) {
    AccessCodeStore store(JoinPath(program.Path(), kAccessCodeFileName));
    ASSERT_TRUE(store.Set(Manufacturing, Narrow(kFactoryCode), AccessCodeStore::HashCost::Minimum));
    options.commandTail = "-MANU";
}
void EnterAccessCode(WindowDriver& d) {
    HWND password = d.WaitForDialogWith(IDC_ACCESS_CODE);
    ASSERT_NE(password, nullptr);
    WindowDriver::SetText(password, IDC_ACCESS_CODE, kFactoryCode);
    WindowDriver::Click(password, IDOK);
}

HWND MainDialog(WindowDriver& d) {
    HWND main = d.WaitForDialogWith(IDC_FILE_LIST);
    EXPECT_NE(main, nullptr) << "no main dialog (an X11 prefix without a display?)";
    return main;
}

std::wstring W(const std::string& text) {
    return Widen(text);
}

// Whether `inner` is centred on `outer`, to the pixel.
void ExpectCentredOn(const RECT& inner, const RECT& outer) {
    EXPECT_NEAR(inner.left + inner.right, outer.left + outer.right, 2);
    EXPECT_NEAR(inner.top + inner.bottom, outer.top + outer.bottom, 2);
}

// Whether a window without an owner opens in the middle of the work area of its screen.
void ExpectCentredOnScreen(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    ExpectCentredOn(frame, monitor.rcWork);
}

// ---------------------------------------------------------------------------

TEST(WindowStartUp, WithoutSettingsFileListsTheProgramFolderAndWritesTheDefaultsOnClose) {
    Folder program;
    program.Firmware("old.tav", 60);
    program.Firmware("new.tav", 5);
    program.Firmware("mid.tav", 30);
    program.Write("raw.hex", ":00000001FF\r\n");  // listed only in Manufacturing and Shipping
    program.Write("note.txt", "x");
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCablesOneAdapter();

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(WindowDriver::Text(main).rfind(L"TAV ", 0), 0u);
        EXPECT_FALSE(WindowDriver::Visible(main, IDC_FILE_CONV));
        EXPECT_FALSE(WindowDriver::Visible(main, IDC_DUMP));
        EXPECT_EQ(WindowDriver::Text(main, IDC_WRITE), L"&WRITE");
        EXPECT_EQ(WindowDriver::Text(main, IDC_CONFIGURE_GROUP), L" CONFIGURE ");

        // Folder order, the newest selected, its header in the pane.
        const auto rows = WindowDriver::ListRows(main, IDC_FILE_LIST);
        ASSERT_EQ(rows.size(), 3u);
        const int sel = WindowDriver::ListSelection(main, IDC_FILE_LIST);
        ASSERT_GE(sel, 0);
        EXPECT_EQ(rows[sel].first, L"new.tav");
        EXPECT_EQ(rows[sel].second.size(), 20u);  // "YYYY/MM/DD  hh:mm:ss"
        const std::wstring pane = WindowDriver::Text(main, IDC_INFO_PANE);
        EXPECT_EQ(pane.rfind(std::wstring(57, L'*') + L"\r\n** [PRODUCT NAME   ] RM310", 0), 0u) << pane;
        EXPECT_EQ(std::count(pane.begin(), pane.end(), L'\n'), 5);
        // The status bar: the selected file's full path.
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(program.File("new.tav")));

        // Ports: the saved port 1 is gone, so the first one; LC-40 offers 38400 alone.
        EXPECT_EQ(WindowDriver::ComboItems(main, IDC_COM_PORT),
                  (std::vector<std::pair<std::wstring, int>>{{L"COM3 (LC-40)", 3}, {L"COM5 (LC-60)", 5}}));
        EXPECT_EQ(WindowDriver::ComboSelection(main, IDC_COM_PORT), 0);
        // The selected item's tip names its device and adapter; the item's text stays.
        EXPECT_EQ(d.ToolText(main, IDC_COM_PORT), L"\\\\.\\COM3\r\nno USB adapter");
        // While the list is down, the status bar names the item's adapter; then the path again.
        SendMessageW(GetDlgItem(main, IDC_COM_PORT), CB_SHOWDROPDOWN, TRUE, 0);
        WindowDriver::PickComboItem(main, IDC_COM_PORT, 1);
        const std::wstring adapter = L"USB adapter: LC-60 USB Programming Cable, FTDI";
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR).rfind(L"\\\\.\\COM5  " + adapter, 0), 0u)
            << WindowDriver::StatusText(main, IDC_STATUS_BAR);
        EXPECT_NE(d.ToolText(main, IDC_COM_PORT).find(L"\r\n" + adapter), std::wstring::npos);
        EXPECT_NE(d.ToolText(main, IDC_COM_PORT).find(L"serial A50285BI, 0403:6001"), std::wstring::npos)
            << d.ToolText(main, IDC_COM_PORT);
        SendMessageW(GetDlgItem(main, IDC_COM_PORT), CB_SHOWDROPDOWN, FALSE, 0);
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(program.File("new.tav")));
        EXPECT_EQ(WindowDriver::Text(main, IDC_CONNECTED_TYPE), L"LC-60 Series");
        WindowDriver::PickComboItem(main, IDC_COM_PORT, 0);
        EXPECT_EQ(WindowDriver::Text(main, IDC_CONNECTED_TYPE), L"LC-40 Series");
        EXPECT_EQ(WindowDriver::ComboItems(main, IDC_BAUD_RATE),
                  (std::vector<std::pair<std::wstring, int>>{{L" 38400 bps", 38400}}));
        // Picking the LC-60 port offers every rate; the LC-40 port again, one.
        WindowDriver::PickComboItem(main, IDC_COM_PORT, 1);
        EXPECT_EQ(WindowDriver::Text(main, IDC_CONNECTED_TYPE), L"LC-60 Series");
        EXPECT_EQ(WindowDriver::ComboItems(main, IDC_BAUD_RATE).size(), 3u);
        WindowDriver::PickComboItem(main, IDC_COM_PORT, 0);
        EXPECT_EQ(WindowDriver::ComboItems(main, IDC_BAUD_RATE).size(), 1u);

        // Enter and Esc do nothing.
        WindowDriver::Command(main, IDOK);
        WindowDriver::Command(main, IDCANCEL);
        Sleep(200);
        EXPECT_TRUE(IsWindowVisible(main));
        WindowDriver::Click(main, IDC_CLOSE);
    });

    const std::string ini = program.Read("TAV.ini");
    EXPECT_EQ(IniValue(ini, "COM_PORT"), "3");
    EXPECT_EQ(IniValue(ini, "BAUDRATE"), "38400");
    EXPECT_EQ(IniValue(ini, "CURRENT_DIR"), "");
    EXPECT_EQ(IniValue(ini, "LAST_RESULT"), "0");
}

// A name longer than the file list's column.
constexpr const char* kLongName = "RM310_V110_field_update_for_the_north_site_repeaters.tav";

TEST(WindowStartUp, WithSettingsFileTakesPortRateAndFolderAndTheCloseBoxKeepsLastResult) {
    Folder program;
    Folder firmware;
    firmware.Firmware(kLongName, 10);
    firmware.Write("b.hex", ":00000001FF\r\n");
    program.Write("TAV.ini", "[Initialize]\r\nCOM_PORT=5\r\nBAUDRATE=115200\r\nCURRENT_DIR=" +
                                 firmware.Path() + "\r\n[RETURN_CODE]\r\nLAST_RESULT=1\r\n");
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();
    options.commandTail = "-ship";

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        const std::wstring title = WindowDriver::Text(main);
        EXPECT_EQ(title.substr(title.size() - 7), L" (SHIP)");
        const auto rows = WindowDriver::ListRows(main, IDC_FILE_LIST);
        ASSERT_EQ(rows.size(), 2u);  // the HEX file too
        const int hex = rows[0].first == L"b.hex" ? 0 : 1;
        // The status bar: the selected file's full path, following the selection.
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(firmware.File("b.hex")));  // the newest
        WindowDriver::SelectRow(main, IDC_FILE_LIST, 1 - hex);
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(firmware.File(kLongName)));
        // A name cut by its column is whole in its tip; one that fits has none.
        EXPECT_EQ(d.AskedToolText(main, IDC_FILE_LIST, WindowDriver::RowPoint(main, IDC_FILE_LIST, 1 - hex)),
                  W(kLongName));
        EXPECT_EQ(d.AskedToolText(main, IDC_FILE_LIST, WindowDriver::RowPoint(main, IDC_FILE_LIST, hex)),
                  L"");
        EXPECT_EQ(WindowDriver::ComboSelection(main, IDC_COM_PORT), 1);
        EXPECT_EQ(WindowDriver::ComboSelection(main, IDC_BAUD_RATE), 1);  // 115200

        // A HEX file empties the pane without a word.
        WindowDriver::SelectRow(main, IDC_FILE_LIST, hex);
        EXPECT_EQ(WindowDriver::Text(main, IDC_INFO_PANE), L"");
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(firmware.File("b.hex")));
        EXPECT_FALSE(d.MessageBoxShown());
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    });

    const std::string ini = program.Read("TAV.ini");
    EXPECT_EQ(IniValue(ini, "COM_PORT"), "5");
    EXPECT_EQ(IniValue(ini, "BAUDRATE"), "115200");
    EXPECT_EQ(IniValue(ini, "CURRENT_DIR"), firmware.Path());
    EXPECT_EQ(IniValue(ini, "LAST_RESULT"), "1");  // not written by the close box
}

TEST(WindowStartUp, SecondCopyEndsWithoutWindowOrSettings) {
    Folder program;
    const std::string name = "TAV_TEST_SECOND_" + std::to_string(GetCurrentProcessId());
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    win32::StartOptions options;
    options.programDir = program.Path();
    options.mutexName = name;
    win32::CRhoApp app;
    app.InitInstance(options);
    EXPECT_TRUE(app.SecondCopy());
    EXPECT_FALSE(std::filesystem::exists(program.File("TAV.ini")));
    CloseHandle(first);
}

TEST(WindowStartUp, AccessCodeDialogGivesThreeAttempts) {
    // nullopt: Cancel.
    struct Case {
        const char* tail;
        std::vector<std::optional<std::wstring>> typed;
        const wchar_t* suffix;
    } cases[] = {
        {"-dump", {L"wrong one", L"Dump code", L"dump code"}, L" (D)"},  // letter case counts
        {"-DUMP", {L"a", L"b", L"c"}, L""},
        {"-MANU", {std::nullopt}, L""},
        {"-MANU", {L""}, L""},  // empty: not asked again
        {"-MANU", {L"factory access"}, L" (M)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Folder program;
        AccessCodeStore store(JoinPath(program.Path(), kAccessCodeFileName));
        ASSERT_TRUE(store.Set(Dump, "dump code", AccessCodeStore::HashCost::Minimum));
        ASSERT_TRUE(store.Set(Manufacturing, "factory access", AccessCodeStore::HashCost::Minimum));
        win32::StartOptions options;
        options.programDir = program.Path();
        options.portSources = TwoCables();
        options.commandTail = c.tail;
        int shown = 0;
        RunWindow(options, [&](WindowDriver& d) {
            for (const auto& typed : c.typed) {
                HWND password = d.WaitForDialogWith(IDC_ACCESS_CODE);
                ASSERT_NE(password, nullptr);
                ++shown;
                EXPECT_EQ(WindowDriver::Text(password), L"Password");
                // Before the main window: in the middle of the screen.
                ExpectCentredOnScreen(password);
                EXPECT_EQ(WindowDriver::Text(password, IDC_ACCESS_CODE), L"");
                if (typed) {
                    WindowDriver::SetText(password, IDC_ACCESS_CODE, *typed);
                    WindowDriver::Click(password, IDOK);
                } else {
                    WindowDriver::Click(password, IDCANCEL);
                }
                ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(password); }));
            }
            HWND main = MainDialog(d);
            ASSERT_NE(main, nullptr);
            EXPECT_EQ(d.WaitForDialogWith(IDC_ACCESS_CODE, 0), nullptr) << "asked once more";
            const std::wstring title = WindowDriver::Text(main);
            const std::wstring suffix = c.suffix;
            EXPECT_EQ(title.substr(title.size() - suffix.size()), suffix) << title;
            EXPECT_EQ(WindowDriver::Visible(main, IDC_DUMP), suffix == L" (D)");
            EXPECT_EQ(WindowDriver::Visible(main, IDC_FILE_CONV), suffix == L" (M)");
            if (suffix == L" (D)") {
                WindowDriver::Click(main, IDC_DUMP);
                const WindowDriver::Box box = d.WaitForMessageBox();
                EXPECT_EQ(box.text, L"not provided");
                EXPECT_EQ(box.caption, L"test_ui_win32");
                EXPECT_EQ(box.owner, main);
                WindowDriver::Command(box.hwnd, IDOK);
                ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(box.hwnd); }));
            }
            PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        EXPECT_EQ(shown, static_cast<int>(c.typed.size()));
    }
}

// What the window adds to its template covers none of its controls: the
// write's line sits inside the WRITE group below WRITE and the bar, the
// status bar below every control.
TEST(WindowLayout, TheAddedLineAndTheStatusBarCoverNoControl) {
    Folder program;
    program.Firmware("a.tav", 5);
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        auto rect = [](HWND window) {
            RECT r{};
            GetWindowRect(window, &r);
            return r;
        };
        HWND group = nullptr;  // the group that frames WRITE and the bar
        const RECT write = rect(GetDlgItem(main, IDC_WRITE));
        std::vector<HWND> controls;
        for (HWND child = GetWindow(main, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            const int id = GetDlgCtrlID(child);
            if (id == IDC_WRITE_STATUS || id == IDC_STATUS_BAR || !IsWindowVisible(child)) continue;
            RECT inside{};
            const RECT r = rect(child);
            if ((GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX &&
                IntersectRect(&inside, &r, &write) && EqualRect(&inside, &write))
                group = child;
            else
                controls.push_back(child);
        }
        ASSERT_NE(group, nullptr);
        ASSERT_GE(controls.size(), 10u);
        const RECT line = rect(GetDlgItem(main, IDC_WRITE_STATUS));
        const RECT frame = rect(group);
        RECT inside{};
        IntersectRect(&inside, &line, &frame);
        EXPECT_TRUE(EqualRect(&inside, &line)) << "the line leaves its group";
        for (HWND added : {GetDlgItem(main, IDC_WRITE_STATUS), GetDlgItem(main, IDC_STATUS_BAR)}) {
            for (HWND control : controls) {
                RECT overlap{};
                const RECT a = rect(added);
                const RECT b = rect(control);
                EXPECT_FALSE(IntersectRect(&overlap, &a, &b))
                    << GetDlgCtrlID(added) << " covers control " << GetDlgCtrlID(control);
            }
        }
        WindowDriver::Click(main, IDC_CLOSE);
    });
}

TEST(WindowFileList, HeaderClicksSortWithArrowsAndKeepTheSelectedFile) {
    Folder program;
    program.Firmware("b.tav", 30);
    program.Firmware("c.tav", 5);
    program.Firmware("a.tav", 60);
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        auto names = [&] {
            std::vector<std::wstring> n;
            for (const auto& row : WindowDriver::ListRows(main, IDC_FILE_LIST)) n.push_back(row.first);
            return n;
        };
        auto selected = [&] {
            const int sel = WindowDriver::ListSelection(main, IDC_FILE_LIST);
            return sel < 0 ? std::wstring() : names()[sel];
        };
        EXPECT_EQ(selected(), L"c.tav");
        const std::wstring pane = WindowDriver::Text(main, IDC_INFO_PANE);

        // First click on Date: newest first, down arrow on Date.
        WindowDriver::ClickColumn(main, IDC_FILE_LIST, 1);
        EXPECT_EQ(names(), (std::vector<std::wstring>{L"c.tav", L"b.tav", L"a.tav"}));
        EXPECT_EQ(WindowDriver::HeaderImage(main, IDC_FILE_LIST, 1), 1);
        EXPECT_EQ(WindowDriver::HeaderImage(main, IDC_FILE_LIST, 0), -1);
        EXPECT_EQ(selected(), L"c.tav");

        // Then File: names ascending, up arrow on File and none on Date; the
        // same file stays selected and shown.
        WindowDriver::ClickColumn(main, IDC_FILE_LIST, 0);
        EXPECT_EQ(names(), (std::vector<std::wstring>{L"a.tav", L"b.tav", L"c.tav"}));
        EXPECT_EQ(WindowDriver::HeaderImage(main, IDC_FILE_LIST, 0), 0);
        EXPECT_EQ(WindowDriver::HeaderImage(main, IDC_FILE_LIST, 1), -1);
        EXPECT_EQ(selected(), L"c.tav");
        EXPECT_EQ(WindowDriver::Text(main, IDC_INFO_PANE), pane);

        // Reload keeps the sort in force, with nothing selected and an empty pane.
        WindowDriver::Click(main, IDC_RELOAD);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Text(main, IDC_INFO_PANE).empty(); }));
        EXPECT_EQ(names(), (std::vector<std::wstring>{L"a.tav", L"b.tav", L"c.tav"}));
        EXPECT_EQ(WindowDriver::HeaderImage(main, IDC_FILE_LIST, 0), 0);
        EXPECT_EQ(WindowDriver::ListSelection(main, IDC_FILE_LIST), -1);

        // Another header click selects nothing anew.
        WindowDriver::Click(main, IDC_CLOSE);
    });
}

// In the manufacturing mode a file that appears in the folder leaves the
// selected file selected, a HEX file as a container file; once File Conv
// has started ConvKit.exe, the file its Convert writes becomes the selection.
TEST(WindowFileList, ANewFileKeepsTheSelectionAndTheConvertedFileBecomesIt) {
    Folder program;
    program.Firmware("a.tav", 60);
    program.Hex("b.hex");
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::filesystem::copy_file(
        std::filesystem::path(self).parent_path() / ".." / "src" / "convkit" / "ConvKit.exe",
        PathFromUtf8(program.File("ConvKit.exe")));
    program.Write("TAV.ini", "[ConvKit]\r\nHEX_FILE=\"" + program.File("b.hex") + "\"\r\n");
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();
    InManufacturingMode(program, options);

    RunWindow(options, [&](WindowDriver& d) {
        EnterAccessCode(d);
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        auto selected = [&] {
            const int sel = WindowDriver::ListSelection(main, IDC_FILE_LIST);
            const auto rows = WindowDriver::ListRows(main, IDC_FILE_LIST);
            return sel < 0 || sel >= static_cast<int>(rows.size()) ? std::wstring() : rows[sel].first;
        };
        auto rowOf = [&](const std::wstring& name) {
            const auto rows = WindowDriver::ListRows(main, IDC_FILE_LIST);
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].first == name) return static_cast<int>(i);
            return -1;
        };
        // The folder's check, as its timer makes it.
        auto checkFolder = [&] { SendMessageW(main, WM_TIMER, win32::CRhoDlg::kFolderTimer, 0); };

        const struct {
            const wchar_t* selected;
            const char* appears;
        } cases[] = {{L"b.hex", "c.tav"}, {L"a.tav", "d.tav"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(Narrow(c.selected));
            WindowDriver::SelectRow(main, IDC_FILE_LIST, rowOf(c.selected));
            ASSERT_EQ(selected(), c.selected);
            program.Firmware(c.appears, 0);
            checkFolder();
            EXPECT_NE(rowOf(W(c.appears)), -1);
            EXPECT_EQ(selected(), c.selected);
        }

        WindowDriver::SelectRow(main, IDC_FILE_LIST, rowOf(L"b.hex"));
        WindowDriver::Click(main, IDC_FILE_CONV);
        HWND tool = nullptr;
        ASSERT_TRUE(WindowDriver::WaitUntil(
            [&] { return (tool = FindWindowW(L"ConvKitWindow", nullptr)) != nullptr; }));
        // The window exists before its controls do, and takes commands once
        // it is shown (its message loop runs).
        HWND convert = nullptr;
        ASSERT_TRUE(WindowDriver::WaitUntil([&] {
            convert = GetDlgItem(tool, convkit::IdConvert);
            return convert != nullptr && IsWindowEnabled(convert) != FALSE && IsWindowVisible(tool) != FALSE;
        })) << Narrow(WindowDriver::Text(tool, convkit::IdReason));
        Sleep(500);
        PostMessageW(tool, WM_COMMAND, MAKEWPARAM(convkit::IdConvert, BN_CLICKED),
                     reinterpret_cast<LPARAM>(convert));
        ASSERT_TRUE(
            WindowDriver::WaitUntil([&] { return !WindowDriver::Text(tool, convkit::IdResult).empty(); }));
        EXPECT_EQ(WindowDriver::Text(tool, convkit::IdResult).rfind(L"Written: ", 0), 0u);
        PostMessageW(tool, WM_CLOSE, 0, 0);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(tool); }));
        checkFolder();
        EXPECT_EQ(selected(), L"RM310_V1.00.tav");
        EXPECT_NE(WindowDriver::Text(main, IDC_INFO_PANE).find(L"RM310"), std::wstring::npos);
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

// ---------------------------------------------------------------------------
// Writes: a scripted radio behind the port, on a virtual clock. `hold` keeps
// the radio quiet until the driver lets it go.

struct Rig {
    test::VirtualClock clock;
    test::FakeCommDevice device{clock};
    test::FakeRadio radio{device, clock};
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool holdUntilGo = false;  // the worker reaches the port only after `go`
    // The stop request of the window's write, once its worker has begun.
    std::atomic<std::atomic<int>*> stop{nullptr};
    int StopRequest() const {
        WindowDriver::WaitUntil([this] { return stop.load() != nullptr; }, 10000);
        const std::atomic<int>* request = stop.load();
        return request != nullptr ? request->load() : 0;
    }
    ~Rig() {
        CloseHandle(go);
        CloseHandle(release);
        CloseHandle(held);
    }
};

// The worker's body: the scripted radio instead of a serial port.
MainDialog::WriteBody RadioBody(const std::shared_ptr<Rig>& rig) {
    return
        [rig](const WriteJob& job, WriteState& state, WriteHost& host, const std::string&, RunMode runMode) {
            rig->stop = &state.stopRequest;
            if (rig->holdUntilGo) WaitForSingleObject(rig->go, 10000);
            rig->radio.Start();
            return WriteThread(job, state, host, rig->device, rig->clock, runMode);
        };
}

std::shared_ptr<Rig> RadioFor(const Folder&) {
    auto rig = std::make_shared<Rig>();
    std::copy_n(kProductCode, 16, rig->radio.productCode.begin());
    return rig;
}

// A radio that stays silent (no sync byte) until the user has cancelled.
std::shared_ptr<Rig> SilentRadioFor(const Folder& program) {
    auto rig = RadioFor(program);
    rig->radio.sendSync = false;
    rig->device.onEmptyRead = [rig = rig.get()] {
        WindowDriver::WaitUntil([rig] { return rig->StopRequest() != 0; }, 10000);
    };
    return rig;
}

// The program in `program`, its ports COM3 and COM5, the radio behind them.
win32::StartOptions WithRadio(const Folder& program, const std::shared_ptr<Rig>& rig) {
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();
    options.writeBody = RadioBody(rig);
    return options;
}

const int kLockedControls[] = {IDC_FILE_LIST, IDC_RELOAD, IDC_BROWSE, IDC_COM_PORT, IDC_BAUD_RATE, IDC_WRITE};

TEST(WindowWrite, WriteShowsThePromptLocksTheControlsAndEndsWithTheVerdict) {
    Folder program;
    program.Firmware("fw.tav", 5, 3);
    auto rig = RadioFor(program);
    rig->holdUntilGo = true;  // until the driver has looked at the prompt
    const win32::StartOptions options = WithRadio(program, rig);
    std::size_t blocks = 0;

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        WindowDriver::Click(main, IDC_WRITE);
        HWND prompt = d.WaitForDialogWith(IDC_WRITING_TEXT);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(WindowDriver::Text(prompt), L"Writing");
        EXPECT_EQ(WindowDriver::Text(prompt, IDC_WRITING_TEXT), L"Swith Radio ON, then start downloading");
        EXPECT_FALSE(IsWindowEnabled(main));
        for (int id : kLockedControls) EXPECT_FALSE(WindowDriver::Enabled(main, id)) << id;
        EXPECT_TRUE(WindowDriver::Enabled(main, IDC_CLOSE));
        // Enter leaves the prompt open.
        WindowDriver::Command(prompt, IDOK);
        Sleep(100);
        EXPECT_TRUE(IsWindowVisible(prompt));
        SetEvent(rig->go);

        const WindowDriver::Box box = d.WaitForMessageBox();
        EXPECT_EQ(box.caption, L"Complete");
        EXPECT_EQ(box.text.rfind(L"CheckSum is correct. (", 0), 0u) << box.text;
        EXPECT_NE(box.text.find(L"Writing Complete."), std::wstring::npos);
        EXPECT_EQ(box.owner, main);
        EXPECT_FALSE(IsWindow(prompt));
        WindowDriver::Command(box.hwnd, IDOK);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        for (int id : kLockedControls) EXPECT_TRUE(WindowDriver::Enabled(main, id)) << id;
        blocks =
            static_cast<std::size_t>(SendMessageW(GetDlgItem(main, IDC_PROGRESS), PBM_GETRANGE, FALSE, 0));
        WindowDriver::Click(main, IDC_CLOSE);
    });

    EXPECT_EQ(rig->radio.acked.size(), blocks);
    EXPECT_TRUE(rig->radio.writeCompleteSeen);
    EXPECT_TRUE(rig->radio.endSeen);
    EXPECT_EQ(IniValue(program.Read("TAV.ini"), "LAST_RESULT"), "1");
}

TEST(WindowWrite, CancelWhileSynchronisingClosesThePromptWithoutABox) {
    Folder program;
    program.Firmware("fw.tav", 5);
    auto rig = SilentRadioFor(program);
    const win32::StartOptions options = WithRadio(program, rig);

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        WindowDriver::Click(main, IDC_WRITE);
        HWND prompt = d.WaitForDialogWith(IDC_WRITING_TEXT);
        ASSERT_NE(prompt, nullptr);
        WindowDriver::Click(prompt, IDCANCEL);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        EXPECT_FALSE(IsWindow(prompt));
        Sleep(200);
        EXPECT_FALSE(d.MessageBoxShown());
        EXPECT_EQ(rig->StopRequest(), 0);
        WindowDriver::Click(main, IDC_CLOSE);
    });
    EXPECT_EQ(IniValue(program.Read("TAV.ini"), "LAST_RESULT"), "0");
}

TEST(WindowWrite, ErrorBoxComesAfterThePromptHasGone) {
    Folder program;
    program.Firmware("fw.tav", 5);
    auto rig = RadioFor(program);
    rig->radio.sendSync = false;  // no radio: "Error : 10" after the synchronisation attempts
    const win32::StartOptions options = WithRadio(program, rig);

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        WindowDriver::Click(main, IDC_WRITE);
        const WindowDriver::Box box = d.WaitForMessageBox();
        EXPECT_EQ(box.caption, L"Error");
        EXPECT_NE(box.text.find(L"Error : 10"), std::wstring::npos) << box.text;
        // What to check is in the same box, below the error.
        EXPECT_NE(box.text.find(L"programming mode"), std::wstring::npos) << box.text;
        EXPECT_EQ(box.owner, main);
        EXPECT_EQ(d.WaitForDialogWith(IDC_WRITING_TEXT, 0), nullptr);
        EXPECT_FALSE(IsWindowEnabled(main));  // the box is modal to the main dialog
        WindowDriver::Command(box.hwnd, IDOK);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        EXPECT_TRUE(IsWindowEnabled(main));
        WindowDriver::Click(main, IDC_CLOSE);
    });
    EXPECT_EQ(IniValue(program.Read("TAV.ini"), "LAST_RESULT"), "0");
}

TEST(WindowWrite, QuitQuestionDuringTheTransfer) {
    // Cancel: the write goes on to its verdict. OK: the program ends after the
    // write has stopped, without LAST_RESULT.
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "OK" : "Cancel");
        Folder program;
        program.Firmware("fw.tav", 5, 3);
        program.Write("TAV.ini", "[RETURN_CODE]\r\nLAST_RESULT=7\r\n");
        auto rig = RadioFor(program);
        rig->holdUntilGo = true;
        // Block 1's acknowledgement waits for the driver.
        rig->radio.blockReply = [rig](std::uint16_t block, int) {
            if (block == 1) {
                SetEvent(rig->held);
                WaitForSingleObject(rig->release, 10000);
            }
            return 0x06;
        };
        const win32::StartOptions options = WithRadio(program, rig);

        RunWindow(options, [&](WindowDriver& d) {
            HWND main = MainDialog(d);
            ASSERT_NE(main, nullptr);
            WindowDriver::Click(main, IDC_WRITE);
            HWND prompt = d.WaitForDialogWith(IDC_WRITING_TEXT);
            ASSERT_NE(prompt, nullptr);
            SetEvent(rig->go);
            ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(prompt) && IsWindowEnabled(main); }));
            ASSERT_EQ(WaitForSingleObject(rig->held, 10000), WAIT_OBJECT_0);  // in the transfer
            EXPECT_FALSE(WindowDriver::Enabled(main, IDC_WRITE));
            WindowDriver::Click(main, IDC_CLOSE);
            const WindowDriver::Box question = d.WaitForMessageBox();
            // Its own words first, then what becomes of the radio.
            EXPECT_EQ(question.text.rfind(L"Are you sure you want to finish this program? \n", 0), 0u)
                << question.text;
            EXPECT_NE(question.text.find(L"complete firmware"), std::wstring::npos) << question.text;
            EXPECT_EQ(question.caption, L"test_ui_win32");
            EXPECT_EQ(rig->StopRequest(), -1);
            if (quit) {
                WindowDriver::Command(question.hwnd, IDOK);
            } else {
                // Enter keeps the write going: Cancel is the default.
                SetForegroundWindow(question.hwnd);
                ASSERT_TRUE(WindowDriver::WaitUntil([&] { return GetParent(d.Focused()) == question.hwnd; }));
                WindowDriver::PressKey(VK_RETURN);
            }
            ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(question.hwnd); }));
            EXPECT_EQ(rig->StopRequest(), quit ? 1 : 0);
            SetEvent(rig->release);
            if (quit) return;  // the program ends by itself
            const WindowDriver::Box verdict = d.WaitForMessageBox();
            EXPECT_EQ(verdict.caption, L"Complete") << verdict.text;
            WindowDriver::Command(verdict.hwnd, IDOK);
            ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
            WindowDriver::Click(main, IDC_CLOSE);
        });
        EXPECT_TRUE(rig->radio.endSeen);
        EXPECT_EQ(rig->radio.writeCompleteSeen, !quit);
        EXPECT_EQ(IniValue(program.Read("TAV.ini"), "LAST_RESULT"), quit ? "7" : "1");
    }
}

// The line below WRITE and the bar at known points of a write: a block
// refused once and sent again, block 20 of 40 with its rate and time left
// (each block takes 25 ms of the radio's clock), then the verdict, which
// stays until the next WRITE.
TEST(WindowWrite, TheLineBelowTheBarSaysTheRetryTheBlockAndTheLastResult) {
    Folder program;
    program.Firmware("fw.tav", 5, 40);
    auto rig = RadioFor(program);
    std::atomic<int> holdAt{-1};  // the block whose reply waits for the driver
    rig->radio.blockReply = [rig, &holdAt](std::uint16_t block, int attempt) {
        rig->clock.Advance(25000);
        if (block == 0x05 && attempt == 0) return 0x15;
        if (block == holdAt.load()) {
            SetEvent(rig->held);
            WaitForSingleObject(rig->release, 10000);
            ResetEvent(rig->release);
        }
        return 0x06;
    };
    const win32::StartOptions options = WithRadio(program, rig);
    std::vector<std::wstring> lines;

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        auto holdAndRead = [&](int block) {
            ResetEvent(rig->held);
            holdAt = block;
            if (WaitForSingleObject(rig->held, 10000) != WAIT_OBJECT_0) return std::wstring(L"(not reached)");
            const std::wstring line = WindowDriver::Text(main, IDC_WRITE_STATUS);
            holdAt = -1;
            SetEvent(rig->release);
            return line;
        };
        holdAt = 0x05;  // its second attempt: the line says why it is sent again
        WindowDriver::Click(main, IDC_WRITE);
        lines.push_back(holdAndRead(0x05));
        lines.push_back(holdAndRead(20));
        const WindowDriver::Box box = d.WaitForMessageBox();
        EXPECT_EQ(box.caption, L"Complete") << box.text;
        WindowDriver::Command(box.hwnd, IDOK);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        ASSERT_TRUE(WindowDriver::WaitUntil(
            [&] { return WindowDriver::Text(main, IDC_WRITE_STATUS).rfind(L"Last write", 0) == 0; }));
        lines.push_back(WindowDriver::Text(main, IDC_WRITE_STATUS));
        EXPECT_EQ(d.ToolText(main, IDC_WRITE_STATUS), lines.back());  // whole, should it be cut
        WindowDriver::Click(main, IDC_CLOSE);
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"block 0x05: not acknowledged, try 2 of 10");
    EXPECT_TRUE(
        std::regex_match(lines[1], std::wregex(L"block 20 of 40  50%  [0-9]+\\.[0-9] KiB/s  0:0[0-9] left")))
        << lines[1];
    EXPECT_EQ(lines[2].size(), std::wstring(L"Last write hh:mm:ss: Writing Complete.").size()) << lines[2];
    EXPECT_EQ(lines[2].substr(19), L": Writing Complete.") << lines[2];
}

// The lines of a message box's text wider than its text control (the box
// breaks them where it draws them), with their widths and the control's.
std::wstring LinesTooWide(HWND box) {
    HWND text = GetDlgItem(box, WindowDriver::kMessageBoxText);
    RECT room{};
    GetClientRect(text, &room);
    HDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
    std::wstring tooWide;
    std::wistringstream lines(WindowDriver::Text(text));
    for (std::wstring line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        if (size.cx > room.right - room.left)
            tooWide +=
                line + L" (" + std::to_wstring(size.cx) + L" of " + std::to_wstring(room.right) + L")\n";
    }
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    return tooWide;
}

// A radio of another product: one box, the error with its reason below it
// and no second box; the line below the bar keeps the error afterwards. Each
// product code has a line of its own, its blanks shown by its hex bytes, and
// no line of the box is broken.
TEST(WindowWrite, AnotherProductIsOneErrorBoxAndItsLineStays) {
    const struct {
        std::string radioCode;
        const wchar_t* radioLine;
    } cases[] = {
        {" RM320 PORTABLE ", L"\" RM320 PORTABLE \"\n(hex 20524D33 32302050 4F525441 424C4520)"},
        {std::string(" RM310 PORTABLE\0", 16),
         L"\" RM310 PORTABLE\\x00\"\n(hex 20524D33 31302050 4F525441 424C4500)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.radioLine));
        Folder program;
        program.Firmware("fw.tav", 5);
        auto rig = RadioFor(program);
        std::copy_n(c.radioCode.data(), 16, rig->radio.productCode.begin());
        const win32::StartOptions options = WithRadio(program, rig);

        RunWindow(options, [&](WindowDriver& d) {
            HWND main = MainDialog(d);
            ASSERT_NE(main, nullptr);
            WindowDriver::Click(main, IDC_WRITE);
            const WindowDriver::Box box = d.WaitForMessageBox();
            EXPECT_EQ(box.caption, L"Error");
            EXPECT_EQ(box.text.rfind(W(LoadString(str::ProductError)) + L"\n\n", 0), 0u) << box.text;
            const std::wstring codes =
                L"\n\" RM310 PORTABLE \"\n(hex 20524D33 31302050 4F525441 424C4520)\n"
                L"but the radio reported\n" +
                std::wstring(c.radioLine) + L"\n";
            EXPECT_NE(box.text.find(codes), std::wstring::npos) << Narrow(box.text);
            EXPECT_EQ(Narrow(LinesTooWide(box.hwnd)), "");
            WindowDriver::Command(box.hwnd, IDOK);
            ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
            Sleep(300);
            EXPECT_FALSE(d.MessageBoxShown()) << "a second box";
            const std::wstring line = WindowDriver::Text(main, IDC_WRITE_STATUS);
            EXPECT_EQ(line.rfind(L"Last write ", 0), 0u) << line;
            // The verdict, then the failed write's trace beside the outbox.
            const std::wstring verdict = L": Error : 04 / Product Error.; line trace: ";
            EXPECT_EQ(line.substr(19, verdict.size()), verdict) << line;
            EXPECT_NE(line.find(L"\\traces\\"), std::wstring::npos) << line;
            EXPECT_EQ(line.size() - line.rfind(L".trace.txt"), 10u) << line;
            WindowDriver::Click(main, IDC_CLOSE);
        });
        EXPECT_FALSE(rig->radio.writeCompleteSeen);
    }
}

// ---------------------------------------------------------------------------
// Real key input (SendInput), where the windows open, and the end of the
// user's session.

TEST(WindowKeys, EnterAndEscEndNothingWhereverTheFocusIs) {
    Folder program;
    program.Firmware("a.tav", 5);
    win32::StartOptions options;
    options.programDir = program.Path();
    options.portSources = TwoCables();

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        // The main window opens in the middle of the screen's work area.
        ExpectCentredOnScreen(main);

        for (int id : {IDC_FILE_LIST, IDC_COM_PORT, IDC_BAUD_RATE, IDC_RELOAD, IDC_CLOSE}) {
            SCOPED_TRACE(id);
            ASSERT_TRUE(d.FocusControl(main, id));
            WindowDriver::PressKey(VK_RETURN);
            WindowDriver::PressKey(VK_ESCAPE);
            Sleep(200);
            ASSERT_TRUE(IsWindowVisible(main));
            EXPECT_FALSE(d.MessageBoxShown());
        }
        // The keys do arrive: Space presses the focused Close.
        WindowDriver::PressKey(VK_SPACE);
    });
    EXPECT_EQ(IniValue(program.Read("TAV.ini"), "LAST_RESULT"), "0");
}

TEST(WindowKeys, TheWritingPromptTakesNoEnterAndItsCloseIsCancel) {
    Folder program;
    program.Firmware("fw.tav", 5);
    auto rig = SilentRadioFor(program);
    const win32::StartOptions options = WithRadio(program, rig);

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        WindowDriver::Click(main, IDC_WRITE);
        HWND prompt = d.WaitForDialogWith(IDC_WRITING_TEXT);
        ASSERT_NE(prompt, nullptr);
        // The prompt opens over the middle of its owner.
        RECT promptFrame{}, mainFrame{};
        GetWindowRect(prompt, &promptFrame);
        GetWindowRect(main, &mainFrame);
        ExpectCentredOn(promptFrame, mainFrame);
        // The wait names the port and counts down, in the prompt and below the bar.
        ASSERT_TRUE(
            WindowDriver::WaitUntil([&] { return !WindowDriver::Text(prompt, IDC_WRITING_STATUS).empty(); }));
        const std::wstring wait = WindowDriver::Text(prompt, IDC_WRITING_STATUS);
        EXPECT_EQ(wait.rfind(L"COM3: waiting for the radio, ", 0), 0u) << wait;
        EXPECT_EQ(WindowDriver::Text(main, IDC_WRITE_STATUS), wait);
        // Enter on the focused Cancel: nothing.
        ASSERT_TRUE(d.FocusControl(prompt, IDCANCEL));
        WindowDriver::PressKey(VK_RETURN);
        Sleep(300);
        EXPECT_EQ(rig->StopRequest(), 0);
        EXPECT_TRUE(IsWindowVisible(prompt));
        // Alt+F4: the write stops as for Cancel, without a box.
        WindowDriver::PressKey(VK_F4, true);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        EXPECT_FALSE(IsWindow(prompt));
        Sleep(200);
        EXPECT_FALSE(d.MessageBoxShown());
        EXPECT_EQ(rig->StopRequest(), 0);
        WindowDriver::Click(main, IDC_CLOSE);
    });
    EXPECT_FALSE(rig->radio.writeCompleteSeen);
}

// In the manufacturing mode a radio of another product is a question; Enter
// on it is Cancel, the default: nothing is written and the error follows.
TEST(WindowKeys, EnterOnTheOtherProductQuestionWritesNothing) {
    Folder program;
    program.Firmware("fw.tav", 5);
    auto rig = RadioFor(program);
    std::copy_n(" RM320 PORTABLE ", 16, rig->radio.productCode.begin());
    win32::StartOptions options = WithRadio(program, rig);
    InManufacturingMode(program, options);

    RunWindow(options, [&](WindowDriver& d) {
        EnterAccessCode(d);
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        WindowDriver::Click(main, IDC_WRITE);
        const WindowDriver::Box question = d.WaitForMessageBox();
        EXPECT_EQ(question.text, W(LoadString(str::ProductMismatch)));
        SetForegroundWindow(question.hwnd);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return GetParent(d.Focused()) == question.hwnd; }));
        WindowDriver::PressKey(VK_RETURN);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return !IsWindow(question.hwnd); }));
        const WindowDriver::Box error = d.WaitForMessageBox();
        EXPECT_EQ(error.caption, L"Error") << Narrow(error.text);
        EXPECT_EQ(error.text.rfind(W(LoadString(str::ProductError)), 0), 0u) << Narrow(error.text);
        WindowDriver::Command(error.hwnd, IDOK);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        WindowDriver::Click(main, IDC_CLOSE);
    });
    EXPECT_TRUE(rig->radio.acked.empty());
    EXPECT_FALSE(rig->radio.writeCompleteSeen);
}

TEST(WindowSession, LogoffWaitsForTheWriteThenStopsItAndSavesTheSettings) {
    Folder program;
    program.Firmware("fw.tav", 5, 3);
    program.Write("TAV.ini",
                  "[Initialize]\r\nCOM_PORT=5\r\nBAUDRATE=115200\r\n[RETURN_CODE]\r\nLAST_RESULT=7\r\n");
    auto rig = RadioFor(program);
    rig->holdUntilGo = true;
    // Block 1's acknowledgement waits for the driver.
    rig->radio.blockReply = [rig](std::uint16_t block, int) {
        if (block == 1) {
            SetEvent(rig->held);
            WaitForSingleObject(rig->release, 10000);
        }
        return 0x06;
    };
    const win32::StartOptions options = WithRadio(program, rig);

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF))
            << "idle: the logoff goes on";
        WindowDriver::PickComboItem(main, IDC_COM_PORT, 0);  // COM3, 38400: saved at the end
        WindowDriver::Click(main, IDC_WRITE);
        HWND prompt = d.WaitForDialogWith(IDC_WRITING_TEXT);
        ASSERT_NE(prompt, nullptr);
        SetEvent(rig->go);
        ASSERT_EQ(WaitForSingleObject(rig->held, 10000), WAIT_OBJECT_0);  // in the transfer

        EXPECT_FALSE(SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) << "a write blocks it";
        // What Windows shows for it (Wine keeps no reason: it lacks the query).
        if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
            wchar_t reason[128] = {};
            DWORD size = 128;
            EXPECT_TRUE(ShutdownBlockReasonQuery(main, reason, &size));
            EXPECT_STREQ(reason, L"Writing firmware into the radio");
        }

        // The session ends anyway: when the message returns, the write has
        // stopped with the end command and the settings are on disk.
        std::thread radio([rig] {
            Sleep(300);
            SetEvent(rig->release);
        });
        SendMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        radio.join();
        EXPECT_TRUE(rig->radio.endSeen);
        EXPECT_FALSE(rig->radio.writeCompleteSeen);
        const std::string ini = program.Read("TAV.ini");
        EXPECT_EQ(IniValue(ini, "COM_PORT"), "3");
        EXPECT_EQ(IniValue(ini, "BAUDRATE"), "38400");
        EXPECT_EQ(IniValue(ini, "LAST_RESULT"), "7");
        EXPECT_FALSE(d.MessageBoxShown());
    });
}

// ---------------------------------------------------------------------------
// Names outside any one code page.

TEST(WindowNames, FoldersAndFilesNamedOutsideTheCodePageListOpenWriteAndSaveWhole) {
    Folder program("-J\xC3\xB6rg");                                        // "Jörg"
    Folder firmware("-\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0");  // "ファーム"
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tav";   // "日本語.tav"
    firmware.Firmware(name, 5);
    program.Write("TAV.ini", "[Initialize]\r\nCOM_PORT=5\r\nCURRENT_DIR=" + firmware.Path() + "\r\n");
    auto rig = RadioFor(firmware);
    const win32::StartOptions options = WithRadio(program, rig);

    RunWindow(options, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(firmware.File(name)));
        const auto rows = WindowDriver::ListRows(main, IDC_FILE_LIST);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].first, W(name));
        // The list draws them in an outline font of the dialog's size (one
        // that font linking completes), not in a bitmap font of its own.
        const TEXTMETRICW list = WindowDriver::FontMetrics(GetDlgItem(main, IDC_FILE_LIST));
        EXPECT_NE(list.tmPitchAndFamily & TMPF_TRUETYPE, 0);
        const TEXTMETRICW dialog = WindowDriver::FontMetrics(main);
        EXPECT_NEAR(list.tmHeight - list.tmInternalLeading, dialog.tmHeight - dialog.tmInternalLeading, 1);
        // Opened: its header is in the pane, and it is written.
        EXPECT_EQ(WindowDriver::Text(main, IDC_INFO_PANE).rfind(std::wstring(57, L'*'), 0), 0u);
        WindowDriver::Click(main, IDC_WRITE);
        const WindowDriver::Box verdict = d.WaitForMessageBox();
        EXPECT_EQ(verdict.caption, L"Complete") << verdict.text;
        WindowDriver::Command(verdict.hwnd, IDOK);
        ASSERT_TRUE(WindowDriver::WaitUntil([&] { return WindowDriver::Enabled(main, IDC_WRITE); }));
        WindowDriver::Click(main, IDC_CLOSE);
    });
    EXPECT_TRUE(rig->radio.writeCompleteSeen);
    EXPECT_EQ(IniValue(program.Read("TAV.ini"), "CURRENT_DIR"), firmware.Path());

    // A folder saved in another code page (Shift-JIS bytes, not UTF-8): the
    // program still starts, on its own folder.
    Folder damaged;
    damaged.Firmware("a.tav", 5);
    damaged.Write("TAV.ini", "[Initialize]\r\nCURRENT_DIR=C:\\\x83\x74\x83\x40\x81\x5B\x83\x80\r\n");
    win32::StartOptions again;
    again.programDir = damaged.Path();
    again.portSources = TwoCables();
    RunWindow(again, [&](WindowDriver& d) {
        HWND main = MainDialog(d);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(WindowDriver::StatusText(main, IDC_STATUS_BAR), W(damaged.File("a.tav")));
        EXPECT_EQ(WindowDriver::ListRows(main, IDC_FILE_LIST).size(), 1u);
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

}  // namespace
}  // namespace tav
