#include "ui/rho_dlg.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <chrono>
#include <system_error>

#include "app/path_join.h"
#include "app/process_control.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "image/info_pane.h"
#include "image/product_table.h"
#include "job/write_thread.h"
#include "ports/port_items.h"
#include "protocol/clock.h"
#include "serial/comm_device.h"
#include "ui/dialog_units.h"
#include "ui/qt_write_host.h"
#include "ui/upload_download.h"

static void InitTavResources() {
    Q_INIT_RESOURCE(tav);
}

namespace tav {

namespace {

QString Text(int id) {
    return QString::fromUtf8(LoadString(id));
}

// A picture of the resources with its magenta pixels made transparent.
QPixmap MaskedPicture(int id) {
    QPixmap picture(QStringLiteral(":/res/%1.png").arg(id));
    if (!picture.isNull()) picture.setMask(picture.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    return picture;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// SortHeader, FileListView, DropDownList

SortHeader::SortHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SortHeader::SetImages(const QPixmap& up, const QPixmap& down) {
    m_images[0] = up;
    m_images[1] = down;
}

void SortHeader::SetSectionImage(int section, int image) {
    if (section < 0 || section > 1) return;
    m_sectionImage[section] = (image == 0 || image == 1) ? image : -1;
    viewport()->update();
}

int SortHeader::SectionImage(int section) const {
    return (section == 0 || section == 1) ? m_sectionImage[section] : -1;
}

void SortHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const int image = SectionImage(logicalIndex);
    if (image < 0 || m_images[image].isNull()) return;
    const QPixmap& arrow = m_images[image];
    const int x = rect.right() - arrow.width() - 4;
    const int y = rect.top() + (rect.height() - arrow.height()) / 2;
    if (x > rect.left()) painter->drawPixmap(x, y, arrow);
}

FileListView::FileListView(QWidget* parent) : QTableWidget(parent), m_header(new SortHeader(this)) {
    setHorizontalHeader(m_header);
    m_header->setStretchLastSection(false);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);
}

int FileListView::TopIndex() const {
    if (rowCount() == 0) return 0;
    return verticalScrollBar()->value();
}

void FileListView::ScrollToTopRow(int row) {
    if (row < 0) row = 0;
    updateGeometries();
    verticalScrollBar()->setValue(row);
    // Before the list is first shown its scroll range is not known yet.
    m_pendingTopRow = isVisible() ? -1 : row;
}

void FileListView::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    if (m_pendingTopRow >= 0) {
        updateGeometries();
        verticalScrollBar()->setValue(m_pendingTopRow);
        m_pendingTopRow = -1;
    }
}

void DropDownList::showPopup() {
    emit droppedDown();
    QComboBox::showPopup();
}

void DropDownList::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    emit focusLost();
}

// ---------------------------------------------------------------------------
// CRhoDlg: construction and layout

CRhoDlg::CRhoDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    InitTavResources();
    setObjectName(QStringLiteral("CRhoDlg"));
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("TAV"));
    const DialogUnits du(font());
    setFixedSize(du.x(475), du.y(230));

    m_icon = QIcon(MaskedPicture(130));
    m_host = std::make_unique<QtWriteHost>(*this);

    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        SetControl(b, id);
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setGeometry(du.rect(x, y, w, h));
        return b;
    };
    auto label = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        if (id != 0) SetControl(l, id);
        l->setGeometry(du.rect(x, y, w, h));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };

    // The group boxes first, so that the controls they frame lie above them.
    m_configureGroup = new QGroupBox(QStringLiteral(" CONFIGURE "), this);
    SetControl(m_configureGroup, IdConfigureGroup);
    m_configureGroup->setGeometry(du.rect(301, 9, 165, 72));
    auto* writeGroup = new QGroupBox(this);
    writeGroup->setGeometry(du.rect(247, 118, 219, 54));

    m_fileList = new FileListView(this);
    SetControl(m_fileList, IdFileList);
    m_fileList->setGeometry(du.rect(4, 11, 236, 99));

    m_reload = button(IdReload, "&Reload", 247, 11, 49, 20);
    m_browse = button(IdBrowse, "Br&owse", 247, 38, 49, 20);

    m_comPortLabel = label(IdComPortLabel, "&COM Port", 307, 24, 65, 12);
    m_portCombo = new DropDownList(this);
    SetControl(m_portCombo, IdComPort);
    m_portCombo->setGeometry(du.rect(379, 24, 81, 12));
    m_portCombo->setMaxVisibleItems(4);
    m_baudRateLabel = label(IdBaudRateLabel, "&Baud Rate", 307, 43, 65, 12);
    m_baudCombo = new DropDownList(this);
    SetControl(m_baudCombo, IdBaudRate);
    m_baudCombo->setGeometry(du.rect(379, 43, 81, 12));
    m_baudCombo->setMaxVisibleItems(3);
    m_connectedTypeTitle = label(IdConnectedTypeLabel, "Connected Type", 307, 62, 65, 12);
    m_connectedTypeLabel = label(IdConnectedType, "LC-40 Series", 379, 62, 81, 12);
    m_comPortLabel->setBuddy(m_portCombo);
    m_baudRateLabel->setBuddy(m_baudCombo);

    m_write = button(IdWrite, "&WRITE", 254, 130, 49, 31);
    m_progressBar = new QProgressBar(this);
    SetControl(m_progressBar, IdProgress);
    m_progressBar->setGeometry(du.rect(310, 130, 150, 31));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);

    m_fileConv = button(IdFileConv, "&File Conv", 247, 193, 49, 20);
    m_dump = button(IdDump, "&Dump", 332, 193, 49, 20);
    m_close = button(IdClose, "C&lose", 417, 193, 49, 20);
    // The hidden OK and CANCEL of the template: Enter and Esc do nothing.
    for (int id : {IdOk, IdCancel}) {
        QPushButton* hidden = button(id, id == IdOk ? "OK" : "CANCEL", id == IdOk ? 399 : 388, 194, 6, 9);
        hidden->setEnabled(false);
        hidden->hide();
    }

    m_infoPane = label(IdInfoPane, "", 4, 121, 236, 92);
    m_infoPane->setTextFormat(Qt::PlainText);
    m_infoPane->setWordWrap(false);

    // The logo sits at the right, between the CONFIGURE group and the group
    // that frames WRITE.
    m_logoAt = QPoint(du.x(466) - 2 - 323, du.y(118) - 2 - 34);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setStyleSheet(QStringLiteral("QStatusBar { border-top: 1px solid palette(mid); }"));
    m_statusText = new QLabel(m_statusBar);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusBar->addWidget(m_statusText, 1);
    const int barHeight = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, height() - barHeight, width(), barHeight);

    // Event dispatch.
    connect(m_reload, &QPushButton::clicked, this, &CRhoDlg::OnReload);
    connect(m_browse, &QPushButton::clicked, this, &CRhoDlg::OnBrowse);
    connect(m_portCombo, &DropDownList::droppedDown, this, &CRhoDlg::FillPortCombo);
    connect(m_portCombo, &QComboBox::activated, this, &CRhoDlg::OnPortSelChange);
    connect(m_baudCombo, &DropDownList::focusLost, this, &CRhoDlg::OnBaudKillFocus);
    connect(m_write, &QPushButton::clicked, this, &CRhoDlg::OnWrite);
    connect(m_fileConv, &QPushButton::clicked, this, &CRhoDlg::OnFileConv);
    connect(m_dump, &QPushButton::clicked, this, &CRhoDlg::OnDump);
    connect(m_close, &QPushButton::clicked, this, &CRhoDlg::OnCloseButton);
    connect(m_fileList, &QTableWidget::itemSelectionChanged, this, &CRhoDlg::OnFileSelected);
    connect(m_fileList->Header(), &QHeaderView::sectionClicked, this, &CRhoDlg::OnColumnClick);
    connect(&m_folderTimer, &QTimer::timeout, this, &CRhoDlg::CheckFolderChanges);
}

CRhoDlg::~CRhoDlg() {
    JoinWorker();
}

void CRhoDlg::SetControl(QWidget* widget, int id) {
    widget->setObjectName(ControlName(id));
    widget->setProperty("controlId", id);
}

QWidget* CRhoDlg::Control(int id) const {
    return findChild<QWidget*>(ControlName(id));
}

int CRhoDlg::DoModal() {
    OnInitDialog();
    return exec();
}

// ---------------------------------------------------------------------------
// Initialisation

void CRhoDlg::OnInitDialog() {
    if (m_initialised) return;
    m_initialised = true;
    setWindowIcon(m_icon);
    ApplyRunModeAndTexts();
    m_fileList->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    m_fileList->verticalHeader()->setDefaultSectionSize(m_fileList->fontMetrics().height() + 4);
    m_progressBar->setValue(0);
    if (!m_portSources) m_portSources = MakeSystemPortSources();
    m_portList = std::make_unique<PortList>(static_cast<RunMode>(m_runMode), m_portSources);
    FillPortCombo();
    FillBaudCombo();
    m_nextSortDescending = 1;
    m_fileList->Header()->SetImages(MaskedPicture(139), MaskedPicture(138));
    m_folderTimer.start(kFolderTimerMs);
    BuildFileList();
    SelectNewestFile();
}

void CRhoDlg::ApplyRunModeAndTexts() {
    const bool fileConv = m_runMode == Manufacturing;
    const bool dump = m_runMode == Dump;
    m_fileConv->setEnabled(fileConv);
    m_fileConv->setVisible(fileConv);
    m_dump->setEnabled(dump);
    m_dump->setVisible(dump);
    m_title += RunModeTitleSuffix(m_runMode);
    setWindowTitle(FromUtf8(m_title));

    m_reload->setText(Text(str::Reload));
    m_browse->setText(Text(str::Browse));
    m_write->setText(Text(str::Write));
    m_fileConv->setText(Text(str::FileConv));
    m_dump->setText(Text(str::DumpButton));
    m_close->setText(Text(str::Close));
    m_configureGroup->setTitle(Text(str::ConfigureGroup));
    m_comPortLabel->setText(Text(str::ComPortLabel));
    m_baudRateLabel->setText(Text(str::BaudRateLabel));
    m_connectedTypeTitle->setText(Text(str::ConnectedTypeLabel));
}

void CRhoDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (m_logo.isNull()) m_logo = MaskedPicture(132);
    QPainter painter(this);
    painter.drawPixmap(m_logoAt, m_logo);
}

QString CRhoDlg::AppName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

bool CRhoDlg::SaveScreenshot(const QString& file) {
    return grab().save(file, "PNG");
}

// ---------------------------------------------------------------------------
// The file list

void CRhoDlg::InsertItems() {
    m_fileList->setRowCount(0);
    m_fileList->verticalScrollBar()->setValue(0);
    const int count = m_fileCount > 0 ? m_fileCount : 0;
    m_fileList->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        for (int column = 0; column < 2; ++column) {
            const std::string& text = column == 0 ? m_files[i].name : m_files[i].date;
            auto* item = new QTableWidgetItem(FromUtf8(text));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            m_fileList->setItem(i, column, item);
        }
    }
}

void CRhoDlg::BuildFileList() {
    m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (m_fileCount == -1) {
        m_firmwareDir = m_programDir;
        m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    }
    m_fileList->clear();
    m_fileList->setRowCount(0);
    m_fileList->setColumnCount(0);
    const int w = m_fileList->width() / 2 - (m_fileCount < 10 ? 2 : 10);
    m_fileList->setColumnCount(2);
    m_fileList->setHorizontalHeaderItem(0, new QTableWidgetItem(Text(str::FileColumn)));
    m_fileList->setHorizontalHeaderItem(1, new QTableWidgetItem(Text(str::DateColumn)));
    m_fileList->setColumnWidth(0, w);
    m_fileList->setColumnWidth(1, w);
    m_fileList->Header()->SetSectionImage(0, -1);
    m_fileList->Header()->SetSectionImage(1, -1);
    InsertItems();
    m_shownIndex = -1;
    m_statusText->setText(FromUtf8(m_firmwareDir));
    m_infoPane->setText(QString());
}

void CRhoDlg::RefreshFileList() {
    m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (m_fileCount == -1) {
        m_firmwareDir = m_programDir;
        m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    }
    InsertItems();
    m_shownIndex = -1;
    if (m_sortColumn == 0 || m_sortColumn == 1) {
        m_nextSortDescending ^= 1;
        ApplySort(m_sortColumn, m_nextSortDescending);
        m_fileList->viewport()->update();
        m_nextSortDescending ^= 1;
    }
    m_statusText->setText(FromUtf8(m_firmwareDir));
    m_infoPane->setText(QString());
}

void CRhoDlg::ApplySort(int column, int descending) {
    if (m_fileCount <= 0) return;
    SortFileTable(m_files, 0, m_fileCount - 1, column, descending);
    InsertItems();
    m_fileList->Header()->SetSectionImage(0, -1);
    m_fileList->Header()->SetSectionImage(1, -1);
    m_fileList->Header()->SetSectionImage(column, m_nextSortDescending);
    m_sortColumn = column;
}

QString CRhoDlg::SelectedName() const {
    const QList<QTableWidgetItem*> selected = m_fileList->selectedItems();
    for (QTableWidgetItem* item : selected) {
        if (item->column() == 0) return item->text();
    }
    return QString();
}

int CRhoDlg::FindItemByName(const QString& name) const {
    for (int row = 0; row < m_fileList->rowCount(); ++row) {
        const QTableWidgetItem* item = m_fileList->item(row, 0);
        if (item != nullptr && item->text().compare(name, Qt::CaseInsensitive) == 0) return row;
    }
    return -1;
}

void CRhoDlg::SelectAndFocus(int row) {
    m_fileList->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CRhoDlg::OnColumnClick(int column) {
    const QString name = SelectedName();
    ApplySort(column, m_nextSortDescending);
    m_fileList->viewport()->update();
    if (!name.isEmpty()) ReselectByName(name);
    m_nextSortDescending ^= 1;
}

void CRhoDlg::ReselectByName(const QString& name) {
    const QModelIndexList rows = m_fileList->selectionModel()->selectedRows();
    const int prev = rows.isEmpty() ? 0 : rows.first().row();
    const int found = FindItemByName(name);
    if (found < 0) return;
    SelectAndFocus(found);
    m_fileList->ScrollToTopRow(m_fileList->TopIndex() + (found - prev));
}

void CRhoDlg::SelectNewestFile() {
    if (m_fileCount <= 0) return;
    FileTable copy = m_files;
    SortFileTable(copy, 0, m_fileCount - 1, SortByDate, 1);
    const int found = FindItemByName(FromUtf8(copy[0].name));
    if (found < 0) return;
    SelectAndFocus(found);
    m_fileList->ScrollToTopRow(m_fileList->TopIndex() + found);
}

void CRhoDlg::CheckFolderChanges() {
    const int shownDirection = m_nextSortDescending ? 0 : 1;
    const FileTable previous = m_files;
    const int n = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (n != -1) {
        if (m_sortColumn == 0 || m_sortColumn == 1) SortFileTable(m_files, 0, n - 1, m_sortColumn, shownDirection);
        if (m_files == previous) return;
    }
    const QString paneText = m_infoPane->text();
    QString name;
    const int current = m_fileList->currentRow();
    if (current >= 0 && m_fileList->selectionModel()->isRowSelected(current, QModelIndex())) {
        const QTableWidgetItem* item = m_fileList->item(current, 0);
        if (item != nullptr) name = item->text();
    }
    const int top = m_fileList->TopIndex();
    RefreshFileList();
    if (!paneText.isEmpty()) {
        const int found = FindItemByName(name);
        if (found >= 0) {
            SelectAndFocus(found);
            m_fileList->ScrollToTopRow(m_fileList->TopIndex() + top);
        }
    }
}

// ---------------------------------------------------------------------------
// The information pane

void CRhoDlg::OnFileSelected() {
    const QModelIndexList rows = m_fileList->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int sel = rows.first().row();
    if (sel == m_shownIndex) return;
    const QTableWidgetItem* item = m_fileList->item(sel, 0);
    const std::string path = JoinPath(m_firmwareDir, item != nullptr ? ToUtf8(item->text()) : std::string());
    if (IsHexFile(path)) {
        m_infoPane->setText(QString());
        m_shownIndex = sel;
        return;
    }
    const int result = m_imageRecord.LoadContainerHeader(path);
    // Taken before any box: a folder refresh while the box is open resets it.
    m_shownIndex = sel;
    if (result == kLoadOk) {
        ShowFileInfo();
    } else {
        m_infoPane->setText(QString());
        QMessageBox box(QMessageBox::Warning, Text(str::ErrorCaption),
                        Text(result == kLoadFormatError ? str::FormatError : str::CannotOpen), QMessageBox::Ok,
                        this);
        box.exec();
    }
    FillBaudCombo();
}

void CRhoDlg::ShowFileInfo() {
    // The header texts are single-byte text; each byte is one character, so
    // the frame's closing asterisks line up.
    m_infoPane->setText(
        QString::fromLatin1(BuildInfoPaneText(m_imageRecord.m_contents, static_cast<RunMode>(m_runMode))));
}

// ---------------------------------------------------------------------------
// Port, baud rate, connected type

void CRhoDlg::FillPortCombo() {
    m_portCombo->clear();
    m_portList->Scan();
    const PortItems items = BuildPortItems(*m_portList, m_comPort);
    for (const ComboItem& item : items.items) m_portCombo->addItem(FromUtf8(item.text), item.data);
    m_portCombo->setCurrentIndex(items.selection);
    m_comPort = items.comPort;
    UpdateConnectedType();
}

void CRhoDlg::UpdateConnectedType() {
    const int sel = m_portCombo->currentIndex();
    const std::string shown = ToUtf8(m_portCombo->currentText());
    if (shown != LoadString(str::NotFound) && sel >= 0) m_comPort = m_portCombo->itemData(sel).toInt();
    m_connectedTypeLabel->setText(FromUtf8(ConnectedTypeText(*m_portList, shown, sel)));
}

void CRhoDlg::FillBaudCombo() {
    m_baudCombo->clear();
    const BaudItems items = BuildBaudItems(*m_portList, m_portCombo->currentIndex(), m_baudRate);
    for (const ComboItem& item : items.items) m_baudCombo->addItem(FromUtf8(item.text), item.data);
    m_baudCombo->setCurrentIndex(items.selection);
    m_baudRate = items.baudRate;
}

void CRhoDlg::OnPortSelChange() {
    UpdateConnectedType();
    FillBaudCombo();
}

void CRhoDlg::OnBaudKillFocus() {
    const int sel = m_baudCombo->currentIndex();
    if (sel >= 0) m_baudRate = m_baudCombo->itemData(sel).toInt();
}

// ---------------------------------------------------------------------------
// The write

void CRhoDlg::OnWrite() {
    g_stopRequest.store(0);
    m_progressBar->setValue(0);

    // Without a selected port item there is neither a port nor a cable.
    const int portSel = m_portCombo->currentIndex();
    if (portSel < 0) return;
    m_comPort = m_portCombo->itemData(portSel).toInt();
    const int baudSel = m_baudCombo->currentIndex();
    const int baudRate = baudSel >= 0 ? m_baudCombo->itemData(baudSel).toInt() : 0;
    if (baudRate == 0) return;
    m_baudRate = baudRate;

    const CableCode cableCode = CableCodeFor(m_portList->Entry(portSel).cableType);

    QString name;
    const QModelIndexList rows = m_fileList->selectionModel()->selectedRows();
    if (!rows.isEmpty() && m_fileList->item(rows.first().row(), 0) != nullptr)
        name = m_fileList->item(rows.first().row(), 0)->text();
    const std::string path = JoinPath(m_firmwareDir, ToUtf8(name));

    const bool hex = IsHexFile(path);
    const int load = hex ? m_imageRecord.LoadHex(path) : m_imageRecord.LoadContainer(path);
    g_containerFile.store(hex ? 0 : 1);
    if (load != kLoadOk) {
        QMessageBox box(QMessageBox::Warning, Text(str::ErrorCaption),
                        Text(load == kLoadFormatError ? str::FormatError : str::CannotOpen), QMessageBox::Ok, this);
        box.exec();
        m_infoPane->setText(QString());
        return;
    }
    m_imageRecord.BuildBlocks(g_containerFile.load() == 1,
                              [this](const std::string& line) { m_host->debugOutput(line); });
    if (hex) ApplyHexProductCode(m_imageRecord.m_transfer);
    const int productType = LookupProductType(m_imageRecord.m_transfer.productCode);
    const WriteDecision decision =
        DecideWrite(productType, cableCode, m_baudRate, static_cast<RunMode>(m_runMode));
    if (decision.refuseText != 0) {
        QMessageBox box(QMessageBox::Warning, Text(str::AppCaption), Text(decision.refuseText), QMessageBox::Ok,
                        this);
        box.exec();
        return;
    }
    if (decision.supplyNotice) {
        QMessageBox box(QMessageBox::Warning, Text(str::AppCaption), Text(str::SupplyVoltageNotice),
                        QMessageBox::Ok, this);
        box.exec();
    }

    m_writeJob.portNumber = m_comPort;
    m_writeJob.cableCode = decision.cableCode;
    m_writeJob.baudRate = m_baudRate;
    m_writeJob.transfer = &m_imageRecord.m_transfer;

    m_writeDlg = new CUploadDownload(this);
    const int blocks = static_cast<int>(m_imageRecord.m_transfer.blocks.size());
    m_progressBar->setRange(0, blocks > 0 ? blocks : 1);
    m_progressBar->setValue(0);
    DisableWriteControls();

    // The worker owns nothing of this thread: the device behind the port is
    // resolved here, and the folder watch pauses before the worker starts.
    m_folderTimer.stop();
    JoinWorker();
    const std::string device = m_portSources ? m_portSources->DevicePath(m_comPort) : std::string();
    const WriteJob job = m_writeJob;
    const RunMode runMode = static_cast<RunMode>(m_runMode);
    m_writeRunning = true;
    m_workerEnded.store(false);
    bool started = true;
    try {
        m_worker = std::thread([this, job, runMode, device] {
            auto comm = MakePlatformCommDevice([device](int) { return device; });
            SteadyClock clock;
            const WriteThreadOutcome outcome = WriteThread(job, *m_host, *comm, clock, runMode);
            comm.reset();
            const bool quit = outcome.quitRequested;
            QMetaObject::invokeMethod(this, [this, quit] { OnWorkerEnded(quit); }, Qt::QueuedConnection);
            m_workerEnded.store(true);
        });
    } catch (const std::system_error&) {
        started = false;
    }

    if (started) {
        m_writeDlg->exec();
        delete m_writeDlg.data();
        m_writeDlg = nullptr;
        return;
    }
    // The worker could not be started: say so, and give the window back.
    m_writeRunning = false;
    m_workerEnded.store(true);
    delete m_writeDlg.data();
    m_writeDlg = nullptr;
    QMessageBox box(QMessageBox::Critical, AppName(), QString(), QMessageBox::Ok, this);
    box.exec();
    EnableWriteControls();
    m_folderTimer.start(kFolderTimerMs);
}

void CRhoDlg::DisableWriteControls() {
    for (int id : WriteControlsFor(static_cast<RunMode>(m_runMode))) {
        if (QWidget* w = Control(id)) w->setEnabled(false);
    }
}

void CRhoDlg::EnableWriteControls() {
    for (int id : WriteControlsFor(static_cast<RunMode>(m_runMode))) {
        if (QWidget* w = Control(id)) w->setEnabled(true);
    }
}

bool CRhoDlg::HostPromptShown() {
    return m_writeDlg != nullptr && m_writeDlg->isVisible();
}

bool CRhoDlg::HostClosePrompt() {
    if (m_writeDlg == nullptr || !m_writeDlg->isVisible()) return false;
    m_writeDlg->CloseFromWrite();
    return true;
}

void CRhoDlg::HostSetProgress(int position) {
    m_progressBar->setValue(position);
}

void CRhoDlg::HostShowMessage(const QString& text, const QString& caption, int icon) {
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool CRhoDlg::HostAskOkCancel(const QString& text, const QString& caption, int icon) {
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    this);
    return box.exec() == QMessageBox::Ok;
}

void CRhoDlg::HostWriteFinished(WriteResult result) {
    // A write that gave up before its prompt was up must not leave the
    // prompt behind with nobody to close it.
    if (m_writeDlg != nullptr && m_writeDlg->isVisible()) m_writeDlg->CloseFromWrite();
    EnableWriteControls();
    m_folderTimer.start(kFolderTimerAfterWriteMs);
    // The result is known here already: a Close given the moment the controls
    // are back must write this write's result, not the one before it.
    g_lastResult.store(result == WriteResult::Finished);
    // Likewise a cancel is over once the window is usable again.
    int cancelled = 2;
    g_stopRequest.compare_exchange_strong(cancelled, 0);
    m_writeRunning = false;
}

void CRhoDlg::OnWorkerEnded(bool quitRequested) {
    JoinWorker();
    if (quitRequested && isVisible()) EndWithoutResult();
}

void CRhoDlg::JoinWorker() {
    if (!m_worker.joinable()) return;
    // The worker may still need this thread for a last call; keep serving it.
    while (!m_workerEnded.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_worker.join();
}

// ---------------------------------------------------------------------------
// Side commands and ways out

void CRhoDlg::OnReload() {
    RefreshFileList();
}

void CRhoDlg::OnBrowse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, Text(str::SelectFolder), FromUtf8(m_firmwareDir),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return;
    m_firmwareDir = ToUtf8(QDir::toNativeSeparators(chosen));
    BuildFileList();
}

void CRhoDlg::OnFileConv() {
    // Started directly beside the program, never waited for; a failure shows nothing.
    StartConversionTool(m_programDir);
}

void CRhoDlg::OnDump() {
    QMessageBox box(QMessageBox::Warning, AppName(), QStringLiteral("not provided"), QMessageBox::Ok, this);
    box.exec();
}

bool CRhoDlg::ConfirmQuitDuringWrite() {
    if (!m_writeRunning) return true;
    g_stopRequest.store(-1);
    QMessageBox box(QMessageBox::Warning, AppName(), Text(str::ConfirmQuit), QMessageBox::Ok | QMessageBox::Cancel,
                    this);
    const bool ok = box.exec() == QMessageBox::Ok;
    g_stopRequest.store(ok ? 1 : 0);
    // The write may have ended while the question was open: then no worker is
    // left to end the program, so it ends here.
    if (ok && !m_writeRunning) EndWithoutResult();
    return false;
}

void CRhoDlg::OnCloseButton() {
    if (ConfirmQuitDuringWrite()) OnOK();
}

void CRhoDlg::OnSysClose() {
    if (!ConfirmQuitDuringWrite()) return;
    m_folderTimer.stop();
    done(QDialog::Accepted);
}

void CRhoDlg::EndWithoutResult() {
    m_folderTimer.stop();
    done(QDialog::Accepted);
}

void CRhoDlg::OnOK() {
    if (m_settings != nullptr) WriteLastResult(*m_settings);
    m_folderTimer.stop();
    done(QDialog::Accepted);
}

void CRhoDlg::OnCancel() {
    if (m_settings != nullptr) WriteLastResult(*m_settings);
    m_folderTimer.stop();
    done(QDialog::Rejected);
}

void CRhoDlg::accept() {}

void CRhoDlg::reject() {}

void CRhoDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CRhoDlg::closeEvent(QCloseEvent* event) {
    // The close box, Alt+F4 and the window menu's Close.
    event->ignore();
    OnSysClose();
}

}  // namespace tav
