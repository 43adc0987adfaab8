#pragma once
// The main window: the firmware file list and its folder watch, the
// information pane, the port, baud-rate and connected-type controls, WRITE
// with its worker thread and Writing prompt, and the side commands.
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QPixmap>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/profile.h"
#include "app/run_mode.h"
#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "ports/port_list.h"
#include "protocol/write_host.h"
#include "window/file_table.h"
#include "ui/upload_download.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace tav {


class QtWriteHost;

// The list header with a sort arrow on the right of one section.
class SortHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit SortHeader(QWidget* parent);
    // The two arrows: image 0 up, image 1 down.
    void SetImages(const QPixmap& up, const QPixmap& down);
    // The image index a section shows, -1 for none.
    void SetSectionImage(int section, int image);
    int SectionImage(int section) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QPixmap m_images[2];
    int m_sectionImage[2] = {-1, -1};
};

// The file list: a report view with grid lines and whole-row selection.
class FileListView : public QTableWidget {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent);
    SortHeader* Header() const { return m_header; }
    // Index of the first visible row.
    int TopIndex() const;
    // Scrolls so that `row` is the first visible row, as far as the list can.
    void ScrollToTopRow(int row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    SortHeader* m_header;
    int m_pendingTopRow = -1;
};

// A drop-down list that reports its opening and its loss of the keyboard focus.
class DropDownList : public QComboBox {
    Q_OBJECT
public:
    explicit DropDownList(QWidget* parent) : QComboBox(parent) {}
    void showPopup() override;

signals:
    void droppedDown();
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

class CRhoDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        IdOk = 1,
        IdCancel = 2,
        IdReload = 1004,
        IdBrowse = 1005,
        IdComPort = 1007,
        IdBaudRate = 1008,
        IdWrite = 1009,
        IdProgress = 1010,
        IdFileConv = 1011,
        IdDump = 1012,
        IdClose = 1013,
        IdConnectedType = 1014,
        IdFileList = 1015,
        IdConfigureGroup = 1016,
        IdComPortLabel = 1017,
        IdBaudRateLabel = 1018,
        IdConnectedTypeLabel = 1019,
        IdInfoPane = 1020,
    };
    static constexpr int kFolderTimerMs = 2000;
    static constexpr int kFolderTimerAfterWriteMs = 1000;

    explicit CRhoDlg(QWidget* parent = nullptr);
    ~CRhoDlg() override;

    // Runs the dialog modally after its initialisation; returns when it has ended.
    int DoModal();

    // Set by start-up before DoModal, read back afterwards.
    int m_runMode = Normal;
    int m_comPort = 1;
    int m_baudRate = 38400;
    std::string m_programDir;
    std::string m_firmwareDir;
    std::string m_title;
    Profile* m_settings = nullptr;  // where Close writes LAST_RESULT
    std::unique_ptr<PortList> m_portList;  // created at initialisation, released by start-up
    std::shared_ptr<PortSources> m_portSources;  // the ports of this machine unless set before DoModal

    // Initialisation, in order; also the texts and buttons of the run mode.
    void OnInitDialog();
    void ApplyRunModeAndTexts();

    // The file list.
    void BuildFileList();
    void RefreshFileList();
    void ApplySort(int column, int descending);
    void OnColumnClick(int column);
    void ReselectByName(const QString& name);
    void SelectNewestFile();
    void CheckFolderChanges();
    const FileTable& Files() const { return m_files; }
    int FileCount() const { return m_fileCount; }
    int SortColumn() const { return m_sortColumn; }
    int NextSortDescending() const { return m_nextSortDescending; }
    QTimer& FolderTimer() { return m_folderTimer; }

    // The information pane.
    void OnFileSelected();
    void ShowFileInfo();

    // Port, baud rate, connected type.
    void FillPortCombo();
    void UpdateConnectedType();
    void FillBaudCombo();
    void OnPortSelChange();
    void OnBaudKillFocus();

    // The write.
    void OnWrite();
    void DisableWriteControls();
    void EnableWriteControls();
    bool WriteRunning() const { return m_writeRunning; }
    CUploadDownload* WritingPrompt() const { return m_writeDlg; }

    // Side commands and ways out.
    void OnReload();
    void OnBrowse();
    void OnFileConv();
    void OnDump();
    void OnCloseButton();
    void OnSysClose();
    bool ConfirmQuitDuringWrite();
    void OnOK();
    void OnCancel();

    // What the write's host does on this thread.
    bool HostPromptShown();
    bool HostClosePrompt();
    void HostSetProgress(int position);
    void HostShowMessage(const QString& text, const QString& caption, int icon);
    bool HostAskOkCancel(const QString& text, const QString& caption, int icon);
    void HostWriteFinished(WriteResult result);

    // The application's name: the program file's name without its extension.
    static QString AppName();

    // Saves a picture of the window (the --screenshot option).
    bool SaveScreenshot(const QString& file);

    void accept() override;  // Enter: nothing
    void reject() override;  // Esc: nothing

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* Control(int id) const;
    void SetControl(QWidget* widget, int id);
    void InsertItems();
    QString SelectedName() const;
    int FindItemByName(const QString& name) const;
    void SelectAndFocus(int row);
    void EndWithoutResult();
    void OnWorkerEnded(bool quitRequested);
    void JoinWorker();

    // Controls.
    QIcon m_icon;
    QPixmap m_logo;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusText = nullptr;
    DropDownList* m_portCombo = nullptr;
    DropDownList* m_baudCombo = nullptr;
    QLabel* m_connectedTypeLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    FileListView* m_fileList = nullptr;
    QLabel* m_infoPane = nullptr;
    QPushButton* m_reload = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_write = nullptr;
    QPushButton* m_fileConv = nullptr;
    QPushButton* m_dump = nullptr;
    QPushButton* m_close = nullptr;
    QGroupBox* m_configureGroup = nullptr;
    QLabel* m_comPortLabel = nullptr;
    QLabel* m_baudRateLabel = nullptr;
    QLabel* m_connectedTypeTitle = nullptr;
    QPoint m_logoAt;

    // The folder listing.
    FileTable m_files;
    int m_fileCount = 0;
    int m_nextSortDescending = 1;
    int m_shownIndex = -1;
    int m_sortColumn = -1;
    QTimer m_folderTimer;

    // The image record and the write.
    FWFileInfo m_imageRecord;
    WriteJob m_writeJob;
    QPointer<CUploadDownload> m_writeDlg;
    std::unique_ptr<QtWriteHost> m_host;
    std::thread m_worker;
    std::atomic<bool> m_workerEnded{true};
    bool m_writeRunning = false;  // a worker runs: the write counts as running
    bool m_initialised = false;
};

}  // namespace tav
