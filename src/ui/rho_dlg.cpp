/*
 * Builds and runs the program's main window as a Qt dialog that serves as the drawing side,
 * MainDialogView, of the shared window logic MainDialog. Every control is placed at a fixed
 * position in dialog units and tagged with a numeric id, which the logic uses to reach it through
 * Control(). Qt signals are routed to the logic's On* handlers. The Writing prompt is created, run
 * modally and destroyed here. The worker thread's calls are carried to this thread either blocking
 * or queued. Enter, Esc and the close box never end the dialog by themselves; only EndDialog does.
 */
#include "ui/rho_dlg.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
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
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QThread>
#include <chrono>
#include <thread>

#include "app/string_table.h"
#include "ui/dialog_units.h"
#include "ui/upload_download.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in a function at file scope; the
// constructor calls it before the first picture is loaded.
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
    // The id names the resource file; for example, 130 loads ":/res/130.png". A missing resource
    // gives a null pixmap, which is returned without a mask.
    QPixmap picture(QStringLiteral(":/res/%1.png").arg(id));
    // With MaskInColor, exactly the pixels equal to pure magenta become transparent.
    if (!picture.isNull()) picture.setMask(picture.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    return picture;
}

QString FromUtf8(const std::string& text) {
    // Passing the size keeps any embedded zero bytes and skips a second scan for the length.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString BoxCaption(Caption caption) {
    // The program file's base name is passed along for the caption lookup.
    return FromUtf8(CaptionText(caption, ToUtf8(CRhoDlg::AppName())));
}

QMessageBox::Icon BoxIcon(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Puts a top-level window in the middle of `area`, its frame included. Before
// the window is first shown its frame is not known yet; it is taken as wide
// as `frameOf`'s (a window of the same desktop), or none.
void CentreIn(QWidget& window, const QRect& area, const QWidget* frameOf = nullptr) {
    // Without frameOf the margins stay zero, so the client size alone is centred.
    QMargins frame;
    if (frameOf != nullptr) {
        const QRect outer = frameOf->frameGeometry();
        const QRect inner = frameOf->geometry();
        // The margins are the gaps between the outer frame and the client area on each side; for
        // example, outer (0,0)-(809,629) and inner (4,24)-(805,625) give 4, 24, 4 and 4.
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outerSize = window.size().grownBy(frame);
    // With an area of 0..1919 wide, QRect::center() is 959; an outer width of 800 gives x = 959 -
    // 399 = 560. For a top-level window, move() places the frame's corner.
    window.move(area.center().x() - (outerSize.width() - 1) / 2,
                area.center().y() - (outerSize.height() - 1) / 2);
}

// A drop-down list's items anew, with their item data, and its selection.
void FillCombo(QComboBox& combo, const std::vector<ComboItem>& items, int selection) {
    // The old items go first, so only the given ones remain, each with its data value for the
    // logic.
    combo.clear();
    for (const ComboItem& item : items) combo.addItem(FromUtf8(item.text), item.data);
    combo.setCurrentIndex(selection);
}

}  // namespace

// ---------------------------------------------------------------------------
// SortHeader, FileListView, DropDownList

SortHeader::SortHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Clickable sections make sectionClicked fire; the constructor connects it to OnColumnClick.
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SortHeader::SetImages(const QPixmap& up, const QPixmap& down) {
    m_images[0] = up;
    m_images[1] = down;
}

void SortHeader::SetSectionImage(int section, int image) {
    // Only the two columns of the file list carry an arrow. An image other than 0 (up) or 1 (down)
    // clears it to -1, and the repaint shows the change.
    if (section < 0 || section > 1) return;
    m_sectionImage[section] = (image == 0 || image == 1) ? image : -1;
    viewport()->update();
}

int SortHeader::SectionImage(int section) const {
    return (section == 0 || section == 1) ? m_sectionImage[section] : -1;
}

void SortHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The base painter may change pen, brush or clip, so its state is restored before the arrow is
    // drawn.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const int image = SectionImage(logicalIndex);
    if (image < 0 || m_images[image].isNull()) return;
    const QPixmap& arrow = m_images[image];
    // The arrow sits 4 px from the right edge and is centred vertically; a 20 px section with an 8
    // px arrow puts it 6 px below the top. When the column is too narrow for it (x not past the
    // left edge), no arrow is drawn.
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
    // Scrolling per item makes the vertical scroll bar's value a row number, which TopIndex and
    // ScrollToTopRow rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);
}

int FileListView::TopIndex() const {
    // An empty list reports 0 whatever the scroll bar holds.
    if (rowCount() == 0) return 0;
    return verticalScrollBar()->value();
}

void FileListView::ScrollToTopRow(int row) {
    if (row < 0) row = 0;
    // The scroll range is brought up to date with the current rows first; otherwise setValue would
    // be clamped to the old range.
    updateGeometries();
    verticalScrollBar()->setValue(row);
    // Before the list is first shown its scroll range is not known yet.
    m_pendingTopRow = isVisible() ? -1 : row;
}

void FileListView::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    // The row kept by ScrollToTopRow while the list was hidden is applied once, now that the list
    // has its real size.
    if (m_pendingTopRow >= 0) {
        updateGeometries();
        verticalScrollBar()->setValue(m_pendingTopRow);
        m_pendingTopRow = -1;
    }
}

void DropDownList::showPopup() {
    // The signal goes out before the popup opens, so the port list is refilled (FillPortCombo)
    // before it is shown.
    emit droppedDown();
    QComboBox::showPopup();
}

void DropDownList::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // The baud drop-down uses this to run OnBaudKillFocus after Qt has handled the focus change.
    emit focusLost();
}

// ---------------------------------------------------------------------------
// CRhoDlg: construction and layout

CRhoDlg::CRhoDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      MainDialog(static_cast<MainDialogView&>(*this)) {
    // The resources must be registered before MaskedPicture(130) below.
    InitTavResources();
    setObjectName(QStringLiteral("CRhoDlg"));
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("TAV"));
    const DialogUnits du(font());
    // The size depends on the dialog font through the dialog units, and the window cannot be
    // resized.
    setFixedSize(du.x(475), du.y(230));

    m_icon = QIcon(MaskedPicture(130));

    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        SetControl(b, id);
        // A button that is neither default nor auto-default is not pressed by Enter, which
        // keepsmatching the rule that Enter does nothing here.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setGeometry(du.rect(x, y, w, h));
        return b;
    };
    auto label = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        // A label with id 0 gets no control name, so Control() cannot find it; its fields keep the
        // pointer instead.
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
    // With a buddy, the label's mnemonic (Alt+C, Alt+B) moves the focus to its drop-down list.
    m_comPortLabel->setBuddy(m_portCombo);
    m_baudRateLabel->setBuddy(m_baudCombo);

    m_write = button(IdWrite, "&WRITE", 254, 130, 49, 31);
    m_progressBar = new QProgressBar(this);
    SetControl(m_progressBar, IdProgress);
    m_progressBar->setGeometry(du.rect(310, 130, 150, 31));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    // In the group's free room below WRITE and the bar: no control moves.
    m_writeStatus = label(0, "", 254, 162, 206, 9);
    // This label has no id, so it is named by hand.
    m_writeStatus->setObjectName(QStringLiteral("writeStatus"));
    m_writeStatus->setTextFormat(Qt::PlainText);

    m_fileConv = button(IdFileConv, "&File Conv", 247, 193, 49, 20);
    m_dump = button(IdDump, "&Dump", 332, 193, 49, 20);
    m_close = button(IdClose, "C&lose", 417, 193, 49, 20);
    // The hidden OK and CANCEL of the template: Enter and Esc do nothing.
    for (int id : {IdOk, IdCancel}) {
        QPushButton* hidden = button(id, id == IdOk ? "OK" : "CANCEL", id == IdOk ? 399 : 388, 194, 6, 9);
        // Disabled and hidden, these buttons can never be pressed, yet they still exist for
        // lookups by id.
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
    // The selected file's signature, at the right.
    m_signatureText = new QLabel(m_statusBar);
    m_signatureText->setObjectName(QStringLiteral("signatureState"));
    m_statusBar->addPermanentWidget(m_signatureText);
    // A QDialog has no layout slot for a status bar, so it is placed along the bottom edge by
    // hand, at its preferred height.
    const int barHeight = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, height() - barHeight, width(), barHeight);

    // Event dispatch.
    connect(m_reload, &QPushButton::clicked, this, [this] { RefreshFileList(); });
    connect(m_browse, &QPushButton::clicked, this, &CRhoDlg::OnBrowse);
    connect(m_portCombo, &DropDownList::droppedDown, this, [this] { FillPortCombo(); });
    // activated fires only for a choice by the user, not for setCurrentIndex, so refilling the
    // list through FillCombo does not run OnPortSelChange.
    connect(m_portCombo, &QComboBox::activated, this, [this] { OnPortSelChange(); });
    connect(m_baudCombo, &DropDownList::focusLost, this, [this] { OnBaudKillFocus(); });
    connect(m_write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(m_fileConv, &QPushButton::clicked, this, [this] { OnFileConv(); });
    connect(m_dump, &QPushButton::clicked, this, [this] { OnDump(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCloseButton(); });
    // The logic sees the new selection first; then the status bar shows its path.
    connect(m_fileList, &QTableWidget::itemSelectionChanged, this, [this] {
        OnFileSelected();
        ShowSelectedPath();
    });
    // Unlike the handler above, this follows every index change, including changes made in code,
    // so the tool tip always belongs to the current port.
    connect(m_portCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_portCombo->setToolTip(index >= 0 ? m_portCombo->itemData(index, Qt::ToolTipRole).toString()
                                           : QString());
    });
    connect(m_fileList->Header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
    connect(&m_folderTimer, &QTimer::timeout, this, [this] { CheckFolderChanges(); });
}

CRhoDlg::~CRhoDlg() {
    // The worker may still need this thread for a last call; keep serving it
    // until its body has returned, then join it.
    while (!Worker().Finished()) {
        // Serving events lets the worker's blocking queued calls run here; without this, the
        // worker would wait on this thread while this thread waits on the worker. The short sleep
        // keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Worker().Join();
}

void CRhoDlg::SetControl(QWidget* widget, int id) {
    // Control() finds widgets by this name, so each id must give a name of its own.
    widget->setObjectName(ControlName(id));
    widget->setProperty("controlId", id);
}

QWidget* CRhoDlg::Control(int id) const {
    // An unknown id gives nullptr; ShowControl and EnableControl check for it, and SetControlText
    // does nothing.
    return findChild<QWidget*>(ControlName(id));
}

int CRhoDlg::DoModal() {
    // The controls are set up before the window is centred and shown, so the first paint shows the
    // real state.
    OnInitDialog();
    // In the middle of the screen the pointer is on, as a dialog opens.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt gives null when the pointer is on no screen; the primary screen is used then, and
    // without any screen the window stays where it is.
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) CentreIn(*this, screen->availableGeometry());
    return exec();
}

// ---------------------------------------------------------------------------
// Initialisation

void CRhoDlg::OnInitDialog() {
    // A second DoModal on the same window does not set it up again.
    if (m_initialised) return;
    m_initialised = true;
    setWindowIcon(m_icon);
    m_fileList->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // Each row is the font's height plus 4 px.
    m_fileList->verticalHeader()->setDefaultSectionSize(m_fileList->fontMetrics().height() + 4);
    // SetImages takes the up arrow first and then the down arrow.
    m_fileList->Header()->SetImages(MaskedPicture(139), MaskedPicture(138));
    InitDialogState();
}

void CRhoDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The logo is loaded at the first paint and kept for the later ones.
    if (m_logo.isNull()) m_logo = MaskedPicture(132);
    QPainter painter(this);
    painter.drawPixmap(m_logoAt, m_logo);
}

QString CRhoDlg::AppName() {
    // completeBaseName drops only the last suffix; for example, "/usr/bin/tav" gives "tav" and
    // "tav.x.bin" gives "tav.x".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

bool CRhoDlg::SaveScreenshot(const QString& file) {
    // grab() renders the window with all its children; the result is false when the file cannot be
    // written.
    return grab().save(file, "PNG");
}

// ---------------------------------------------------------------------------
// Drawing for the window logic

void CRhoDlg::SetTitle(const std::string& title) {
    setWindowTitle(FromUtf8(title));
}

void CRhoDlg::SetControlText(int id, const std::string& text) {
    QWidget* w = Control(id);
    // Only buttons, labels and group boxes take text; any other control or an unknown id is left
    // as it is.
    if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(FromUtf8(text));
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(FromUtf8(text));
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(FromUtf8(text));
}

void CRhoDlg::ShowControl(int id, bool shown) {
    if (QWidget* w = Control(id)) w->setVisible(shown);
}

void CRhoDlg::EnableControl(int id, bool enabled) {
    if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

int CRhoDlg::ListWidth() const {
    return m_fileList->width();
}

void CRhoDlg::ResetListColumns(int width) {
    m_fileList->clear();
    m_fileList->setRowCount(0);
    // Going down to zero columns first drops the old columns with their header items, so the two
    // new ones start fresh.
    m_fileList->setColumnCount(0);
    m_fileList->setColumnCount(2);
    m_fileList->setHorizontalHeaderItem(0, new QTableWidgetItem(Text(str::FileColumn)));
    m_fileList->setHorizontalHeaderItem(1, new QTableWidgetItem(Text(str::DateColumn)));
    m_fileList->setColumnWidth(0, width);
    m_fileList->setColumnWidth(1, width);
}

void CRhoDlg::SetListItems(const FileTable& files) {
    // Emptying the rows first deletes the old items; the list then starts at the top.
    m_fileList->setRowCount(0);
    m_fileList->verticalScrollBar()->setValue(0);
    const int count = static_cast<int>(files.size());
    m_fileList->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        for (int column = 0; column < 2; ++column) {
            const std::string& text = column == 0 ? files[i].name : files[i].date;
            auto* item = new QTableWidgetItem(FromUtf8(text));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // A name cut by its column can be read whole.
            if (column == 0) item->setToolTip(item->text());
            m_fileList->setItem(i, column, item);
        }
    }
}

void CRhoDlg::SetHeaderArrow(int column, int image) {
    m_fileList->Header()->SetSectionImage(column, image);
}

int CRhoDlg::SelectedItem() const {
    const QModelIndexList rows = m_fileList->selectionModel()->selectedRows();
    int first = -1;
    // The list allows a single selection, so this is the one selected row, or -1 when none is
    // selected.
    for (const QModelIndex& row : rows)
        if (first < 0 || row.row() < first) first = row.row();
    return first;
}

int CRhoDlg::SelectedFocusedItem() const {
    const int current = m_fileList->currentRow();
    // The current row counts only while it is selected; otherwise the result is -1.
    if (current >= 0 && m_fileList->selectionModel()->isRowSelected(current, QModelIndex())) return current;
    return -1;
}

int CRhoDlg::TopItem() const {
    return m_fileList->TopIndex();
}

void CRhoDlg::SelectItem(int index) {
    // Selecting must not scroll: the top row is set by the rule afterwards.
    const bool autoScroll = m_fileList->hasAutoScroll();
    m_fileList->setAutoScroll(false);
    m_fileList->setCurrentCell(index, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The previous auto-scroll setting is restored, so other selections keep their usual
    // behaviour.
    m_fileList->setAutoScroll(autoScroll);
}

void CRhoDlg::SetTopItem(int index) {
    m_fileList->ScrollToTopRow(index);
}

void CRhoDlg::ShowFolder(const std::string& folder) {
    m_folderShown = FromUtf8(folder);
    ShowSelectedPath();
}

void CRhoDlg::ShowSelectedPath() {
    const int sel = SelectedItem();
    QString text = m_folderShown;
    // The full path of the selected file is shown when the index is within the file table;
    // otherwise the folder is shown.
    if (sel >= 0 && sel < static_cast<int>(Files().size()))
        text = FromUtf8(FirmwarePath(m_firmwareDir, Files()[static_cast<std::size_t>(sel)].name));
    m_statusText->setText(text);
    m_statusText->setToolTip(text);
}

void CRhoDlg::ShowSignatureState(const std::string& state) {
    m_signatureText->setText(FromUtf8(state));
}

void CRhoDlg::SetPortToolTips(const std::vector<std::string>& tips) {
    // Tips are paired with items by index, up to the shorter of the two lists. Extra tips are
    // dropped, and items without a tip keep the data they had.
    for (int i = 0; i < m_portCombo->count() && i < static_cast<int>(tips.size()); ++i)
        m_portCombo->setItemData(i, FromUtf8(tips[static_cast<std::size_t>(i)]), Qt::ToolTipRole);
    const int sel = m_portCombo->currentIndex();
    m_portCombo->setToolTip(sel >= 0 ? m_portCombo->itemData(sel, Qt::ToolTipRole).toString() : QString());
}

void CRhoDlg::SetPaneText(const std::string& text) {
    // The header texts are single-byte text; each byte is one character, so
    // the frame's closing asterisks line up.
    m_infoPane->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void CRhoDlg::SetPortItems(const std::vector<ComboItem>& items, int selection) {
    // A selection of -1 leaves the drop-down list without a current item.
    FillCombo(*m_portCombo, items, selection);
}

int CRhoDlg::PortSelection() const {
    return m_portCombo->currentIndex();
}

void CRhoDlg::SetConnectedType(const std::string& text) {
    m_connectedTypeLabel->setText(FromUtf8(text));
}

void CRhoDlg::SetBaudItems(const std::vector<ComboItem>& items, int selection) {
    FillCombo(*m_baudCombo, items, selection);
}

int CRhoDlg::BaudSelection() const {
    return m_baudCombo->currentIndex();
}

void CRhoDlg::ShowMessage(const WriteMessage& message) {
    QMessageBox box(BoxIcon(message.icon), BoxCaption(message.caption), FromUtf8(message.text),
                    QMessageBox::Ok, this);
    box.exec();
}

bool CRhoDlg::AskOkCancel(const WriteMessage& message) {
    QMessageBox box(BoxIcon(message.icon), BoxCaption(message.caption), FromUtf8(message.text),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // The message picks the default button. Esc answers Cancel, so Esc gives false just as Cancel
    // does.
    box.setDefaultButton(message.defaultButton == DefaultButton::Cancel ? QMessageBox::Cancel
                                                                        : QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void CRhoDlg::SetProgressRange(int high) {
    m_progressBar->setRange(0, high);
}

void CRhoDlg::SetProgress(int position) {
    m_progressBar->setValue(position);
}

void CRhoDlg::SetWriteStatus(const std::string& text) {
    // A line longer than the room ends in an ellipsis; the tool tip has it whole.
    const QString line = FromUtf8(text);
    m_writeStatus->setText(
        m_writeStatus->fontMetrics().elidedText(line, Qt::ElideRight, m_writeStatus->width()));
    m_writeStatus->setToolTip(line);
    // The same line also goes to an open Writing prompt.
    if (m_writeDlg != nullptr) m_writeDlg->SetWaitText(line);
}

void CRhoDlg::SetFolderTimer(int periodMs) {
    // A period of zero or less stops the timer; otherwise start() restarts it with the new period.
    if (periodMs <= 0)
        m_folderTimer.stop();
    else
        m_folderTimer.start(periodMs);
}

void CRhoDlg::CreateWritingPrompt() {
    // The prompt is a child of this window, and its cancel calls OnPromptCancel.
    m_writeDlg = new CUploadDownload(this, [this] { OnPromptCancel(); });
}

void CRhoDlg::RunWritingPrompt() {
    // In the middle of its owner, this window.
    CentreIn(*m_writeDlg, frameGeometry(), this);
    // exec() runs a nested event loop until the prompt is closed; the prompt is then destroyed, so
    // WritingPromptShown returns false afterwards.
    m_writeDlg->exec();
    DestroyWritingPrompt();
}

void CRhoDlg::DestroyWritingPrompt() {
    // Deleting a null pointer does nothing, so destroying the prompt when none exists is harmless.
    delete m_writeDlg.data();
    m_writeDlg = nullptr;
}

bool CRhoDlg::WritingPromptShown() const {
    return m_writeDlg != nullptr && m_writeDlg->isVisible();
}

bool CRhoDlg::CloseWritingPrompt() {
    // False means that no prompt was open to close.
    if (m_writeDlg == nullptr || !m_writeDlg->isVisible()) return false;
    m_writeDlg->CloseFromWrite();
    return true;
}

void CRhoDlg::RunOnDialogThread(const std::function<void()>& call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void CRhoDlg::PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) {
    // A plain queued call does not wait, so the worker can end at once. The lambda carries copies
    // of the token and the outcome, and OnWriteEnded runs later on this thread.
    QMetaObject::invokeMethod(
        this, [this, token, outcome] { OnWriteEnded(token, outcome); }, Qt::QueuedConnection);
}

void CRhoDlg::EndDialog(bool accepted) {
    // done() ends the exec() started in DoModal with this result.
    done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

// ---------------------------------------------------------------------------
// Browse

void CRhoDlg::OnBrowse() {
    // The chooser opens at the current firmware folder; Cancel gives an empty string and changes
    // nothing.
    const QString chosen = QFileDialog::getExistingDirectory(
        this, Text(str::SelectFolder), FromUtf8(m_firmwareDir), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return;
    // The folder is stored with native separators before the list is built anew from it.
    m_firmwareDir = ToUtf8(QDir::toNativeSeparators(chosen));
    BuildFileList();
}

// Both are empty, so no default path of QDialog can end the window; only EndDialog can.
void CRhoDlg::accept() {}

void CRhoDlg::reject() {}

void CRhoDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Enter and Esc are swallowed here, so they reach neither QDialog nor a button.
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
