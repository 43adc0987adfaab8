#pragma once
// The Qt main window: the dialog's controls in dialog units, drawn over the
// window logic of src/window/.
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QPixmap>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <string>

#include "ui/upload_download.h"
#include "window/main_dialog.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace tav {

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

// The main window: draws what the window logic (MainDialog) decides and
// forwards its events to it.
class CRhoDlg : public QDialog, private MainDialogView, public MainDialog {
    Q_OBJECT
  public:
    explicit CRhoDlg(QWidget* parent = nullptr);
    ~CRhoDlg() override;

    // Runs the dialog modally after its initialisation; returns when it has ended.
    int DoModal();

    // Initialisation, in order.
    void OnInitDialog();

    QTimer& FolderTimer() { return m_folderTimer; }
    CUploadDownload* WritingPrompt() const { return m_writeDlg; }

    // The side command that only the toolkit can carry out.
    void OnBrowse();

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
    // MainDialogView.
    void SetTitle(const std::string& title) override;
    void SetControlText(int id, const std::string& text) override;
    void ShowControl(int id, bool shown) override;
    void EnableControl(int id, bool enabled) override;
    int ListWidth() const override;
    void ResetListColumns(int width) override;
    void SetListItems(const FileTable& files) override;
    void SetHeaderArrow(int column, int image) override;
    int SelectedItem() const override;
    int SelectedFocusedItem() const override;
    int TopItem() const override;
    void SelectItem(int index) override;
    void SetTopItem(int index) override;
    void ShowFolder(const std::string& folder) override;
    void ShowSignatureState(const std::string& state) override;
    void SetPaneText(const std::string& text) override;
    void SetPortItems(const std::vector<ComboItem>& items, int selection) override;
    int PortSelection() const override;
    void SetPortToolTips(const std::vector<std::string>& tips) override;
    // The status bar: the selected file's full path, else the folder.
    void ShowSelectedPath();
    void SetConnectedType(const std::string& text) override;
    void SetBaudItems(const std::vector<ComboItem>& items, int selection) override;
    int BaudSelection() const override;
    void ShowMessage(const WriteMessage& message) override;
    bool AskOkCancel(const WriteMessage& message) override;
    void SetProgressRange(int high) override;
    void SetProgress(int position) override;
    void SetWriteStatus(const std::string& text) override;
    void SetFolderTimer(int periodMs) override;
    void CreateWritingPrompt() override;
    void RunWritingPrompt() override;
    void DestroyWritingPrompt() override;
    bool WritingPromptShown() const override;
    bool CloseWritingPrompt() override;
    void RunOnDialogThread(const std::function<void()>& call) override;
    void PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) override;
    void EndDialog(bool accepted) override;

    QWidget* Control(int id) const;
    void SetControl(QWidget* widget, int id);

    // Controls.
    QIcon m_icon;
    QPixmap m_logo;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_signatureText = nullptr;
    DropDownList* m_portCombo = nullptr;
    DropDownList* m_baudCombo = nullptr;
    QLabel* m_connectedTypeLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_writeStatus = nullptr;  // one line on the write, below WRITE and the bar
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

    QTimer m_folderTimer;
    QPointer<CUploadDownload> m_writeDlg;
    QString m_folderShown;
    bool m_initialised = false;
};

}  // namespace tav
