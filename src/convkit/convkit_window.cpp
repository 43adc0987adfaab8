/*
 * Builds the Qt form for a container's header over a ConversionSession and keeps the widgets in
 * step with it. Each edit, pick, browse or drop goes to the session first. ShowState then copies
 * the session's fields back into the widgets and refreshes the preview, summary, reason line and
 * the Convert button. The session holds the values and the widgets only mirror them, except for
 * the field the user is typing in. OnConvert consults askReplace before overwriting a file, and
 * closing the window stores the last fields in the profile.
 */
#include "convkit/convkit_window.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace tav {

namespace {

// Both helpers convert through UTF-8, as QString::fromStdString and toStdString do.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

}  // namespace

ConvKitWindow::ConvKitWindow(Profile& profile, const std::string& firmwareDir, const std::string& hexPath,
                             std::optional<std::uint64_t> seed, QWidget* parent)
    : QWidget(parent), m_profile(profile), m_session(profile, firmwareDir, hexPath, seed) {
    setWindowTitle("ConvKit");
    setAcceptDrops(true);
    // The default question box answers No unless Yes is chosen, so pressing Enter keeps the
    // existing file; a caller can swap in its own answer.
    askReplace = [this](const QString& path) {
        return QMessageBox::question(this, "ConvKit", path + " exists. Replace it?",
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    Build();
    // With no focused field, ShowState fills every widget from the session, so the preview and
    // Convert button match whatever the session holds from the start.
    ShowState(ConvField::Count, false);
}

QLineEdit* ConvKitWindow::FieldEdit(ConvField field) const {
    QWidget* w = m_fieldWidgets[static_cast<std::size_t>(field)];
    // Product name and code are editable drop-downs whose typed text lives in the combo's own line
    // edit, so callers get one editor type for every field.
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->lineEdit();
    return qobject_cast<QLineEdit*>(w);
}

void ConvKitWindow::Build() {
    const ConversionFields& f = m_session.fields();
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Path boxes get room for about 40 average characters in the window's font.
    const int pathWidth = fontMetrics().horizontalAdvance(QString(40, 'x'));

    // The HEX file.
    m_hexEdit = new QLineEdit(Q(f.hexPath));
    m_hexEdit->setObjectName("hexFile");
    m_hexEdit->setMinimumWidth(pathWidth);
    auto* hexBrowse = new QPushButton("&Browse...");
    auto* hexRow = new QHBoxLayout;
    hexRow->addWidget(m_hexEdit, 1);
    hexRow->addWidget(hexBrowse);
    form->addRow("HEX file", hexRow);
    connect(hexBrowse, &QPushButton::clicked, this, [this] { BrowseHex(); });
    // editingFinished also fires when focus merely leaves the box; comparing with the session's
    // path keeps an unchanged path from being reloaded and the result line from being cleared.
    connect(m_hexEdit, &QLineEdit::editingFinished, this, [this] {
        if (S(m_hexEdit->text()) != m_session.fields().hexPath) OpenHexFile(m_hexEdit->text());
    });

    // The header fields: product and product code as drop-downs of the known
    // products that take free text too.
    const std::vector<KnownProduct> products = KnownProducts();
    for (std::size_t i = 0; i < m_fieldWidgets.size(); ++i) {
        const auto field = static_cast<ConvField>(i);
        QLineEdit* edit = nullptr;
        QWidget* widget = nullptr;
        if (field == ConvField::ProductName || field == ConvField::ProductCode) {
            auto* combo = new QComboBox;
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // The list shows each code in double quotes, while the item data holds it bare, and
            // only the bare text reaches the session.
            for (const KnownProduct& p : products)
                combo->addItem(Q(field == ConvField::ProductName ? p.name : "\"" + p.code + "\""),
                               Q(field == ConvField::ProductName ? p.name : p.code));
            edit = combo->lineEdit();
            widget = combo;
            // activated means a pick from the list; ShowState with hasFocus false then also
            // rewrites this combo's own editor, replacing the quoted display text with the
            // session's value.
            connect(combo, &QComboBox::activated, this, [this, combo, field](int index) {
                m_session.SetField(field, S(combo->itemData(index).toString()));
                ShowState(field, false);
            });
        } else {
            edit = new QLineEdit;
            widget = edit;
        }
        edit->setMaxLength(static_cast<int>(FieldLimit(field)));
        edit->setText(Q(f[field]));
        // Object names let the widgets be found by name, e.g. field0 for the first ConvField.
        widget->setObjectName(QString("field%1").arg(i));
        m_fieldWidgets[i] = widget;
        // textEdited fires only on user edits, not on setText, so ShowState's own writes do not
        // loop back here; passing true leaves the field being typed alone so its caret is not
        // reset.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            m_session.SetField(field, S(text));
            ShowState(field, true);
        });
        QString label = FieldLabel(field);
        if (field == ConvField::CeFile) {
            auto* row = new QHBoxLayout;
            auto* browse = new QPushButton("Bro&wse...");
            row->addWidget(widget, 1);
            row->addWidget(browse);
            connect(browse, &QPushButton::clicked, this, [this] { BrowseCeFile(); });
            form->addRow(label, row);
        } else {
            form->addRow(label, widget);
        }
    }

    // The output file.
    m_outputEdit = new QLineEdit(Q(f.outputPath));
    m_outputEdit->setObjectName("outputFile");
    m_outputEdit->setMinimumWidth(pathWidth);
    auto* outBrowse = new QPushButton("&Save as...");
    auto* outRow = new QHBoxLayout;
    outRow->addWidget(m_outputEdit, 1);
    outRow->addWidget(outBrowse);
    form->addRow("Output file", outRow);
    connect(outBrowse, &QPushButton::clicked, this, [this] { BrowseOutput(); });
    connect(m_outputEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_session.SetOutputPath(S(text));
        ShowState(ConvField::Count, false);
    });

    // The preview: the main window's information pane for the file.
    m_preview = new QPlainTextEdit;
    m_preview->setObjectName("preview");
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_preview->setFont(fixed);
    m_preview->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(60, 'M')));
    m_summary = new QLabel;
    m_summary->setObjectName("summary");
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Information pane preview"));
    right->addWidget(m_preview, 1);
    right->addWidget(m_summary);

    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addLayout(right);

    m_reason = new QLabel;
    m_reason->setObjectName("reason");
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet("color: #b00000");
    m_result = new QLabel;
    m_result->setObjectName("result");
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_convert = new QPushButton("&Convert");
    m_convert->setObjectName("convert");
    // As the default button, Convert is pressed by Enter in the form, but only while ShowState has
    // enabled it.
    m_convert->setDefault(true);
    connect(m_convert, &QPushButton::clicked, this, [this] { OnConvert(); });
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_result, 1);
    bottom->addWidget(m_convert);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_reason);
    layout->addLayout(bottom);
}

void ConvKitWindow::ShowState(ConvField focus, bool hasFocus) {
    const ConversionFields& f = m_session.fields();
    // Fields the session changed along (the output path, a known product's code).
    for (std::size_t i = 0; i < m_fieldWidgets.size(); ++i) {
        const auto field = static_cast<ConvField>(i);
        QLineEdit* edit = FieldEdit(field);
        // While the user types in `focus`, that editor is left alone even if the session changed
        // the text; other editors are rewritten only where they differ, so unchanged ones keep
        // their caret and undo history.
        if ((field != focus || !hasFocus) && S(edit->text()) != f[field]) edit->setText(Q(f[field]));
    }
    if (S(m_outputEdit->text()) != f.outputPath) m_outputEdit->setText(Q(f.outputPath));
    if (S(m_hexEdit->text()) != f.hexPath) m_hexEdit->setText(Q(f.hexPath));

    const ConversionPreview& p = m_session.preview();
    m_preview->setPlainText(Q(p.paneText));
    // toUpper capitalises the hex digits but also turns the word into BLOCKS, hence the replace: 3
    // blocks with sum 0xa2b give "3 blocks, CHECK SUM 0A2B". With no blocks the summary is empty.
    m_summary->setText(p.blocks > 0 ? QString("%1 blocks, CHECK SUM %2")
                                          .arg(p.blocks)
                                          .arg(p.checkSum, 4, 16, QChar('0'))
                                          .toUpper()
                                          .replace("BLOCKS", "blocks")
                                    : QString());
    // A hint about the focused field takes precedence over the preview's general problem; with no
    // focus (Count), only the problem is shown.
    std::string hint = focus == ConvField::Count ? std::string() : m_session.FieldHint(focus);
    m_reason->setText(Q(hint.empty() ? p.problem : hint));
    m_convert->setEnabled(p.ready);
}

void ConvKitWindow::OpenHexFile(const QString& path) {
    m_session.SetHexPath(S(path));
    // A new HEX file makes the last conversion's message stale, so it is cleared.
    m_result->clear();
    ShowState(ConvField::Count, false);
}

void ConvKitWindow::OnConvert() {
    // Checked again because OnConvert is public and can be called while the button is disabled.
    if (!m_session.preview().ready) return;
    // Only an existing output is asked about; a refusal returns without converting and leaves the
    // result line as it was.
    if (m_session.OutputExists() && !askReplace(Q(m_session.fields().outputPath))) return;
    const ConversionResult r = m_session.Convert();
    m_result->setText(Q(r.message));
    // Green only for a written file; every other result kind is shown in red, like the reason
    // line.
    m_result->setStyleSheet(r.kind == ConversionResult::Written ? "color: #006000" : "color: #b00000");
}

void ConvKitWindow::BrowseHex() {
    // An empty path box starts the dialog in the firmware folder; otherwise it starts at the typed
    // path.
    const QString start = m_hexEdit->text().isEmpty() ? Q(m_session.firmwareDir()) : m_hexEdit->text();
    const QString path = QFileDialog::getOpenFileName(this, "Intel HEX file", start,
                                                      "Intel HEX files (*.hex *.HEX);;All files (*)");
    if (!path.isEmpty()) OpenHexFile(path);
}

void ConvKitWindow::BrowseCeFile() {
    const QString path = QFileDialog::getOpenFileName(this, "CEData contents", Q(m_session.firmwareDir()),
                                                      "Binary files (*.bin);;All files (*)");
    if (path.isEmpty()) return;
    m_session.SetField(ConvField::CeFile, S(path));
    // The session takes the chosen path as the CeFile field, and ShowState then shows it in that
    // field's editor.
    ShowState(ConvField::CeFile, false);
}

void ConvKitWindow::BrowseOutput() {
    // The question about an existing file comes with Convert.
    const QString path =
        QFileDialog::getSaveFileName(this, "Container file", m_outputEdit->text(), "TAV files (*.tav)",
                                     nullptr, QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog returns an empty path and changes nothing.
    if (path.isEmpty()) return;
    m_session.SetOutputPath(S(path));
    ShowState(ConvField::Count, false);
}

void ConvKitWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only a drag whose first URL is a local file is accepted; any further URLs are ignored.
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void ConvKitWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL counts, and it must be a local file before it is opened as the HEX file.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    OpenHexFile(urls.first().toLocalFile());
    event->acceptProposedAction();
}

void ConvKitWindow::closeEvent(QCloseEvent* event) {
    // Stores the session's current fields in the profile before the close goes ahead, whether or
    // not anything was converted.
    SaveLastFields(m_profile, m_session.fields());
    QWidget::closeEvent(event);
}

}  // namespace tav
