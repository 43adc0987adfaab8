/*
 * Shows a modal dialog that asks for an access code in a password field and holds the typed text
 * as UTF-8 in m_accessText. DoModal clears earlier text, loads the captions and runs the dialog.
 * accept, reached by OK or by Enter in the field, copies the field into m_accessText.
 * PasswordDlgPrompt::Ask runs the dialog, hands the text to the caller and wipes the dialog's
 * copy. The code therefore stays in the dialog only from accept until Ask returns.
 */
#include "ui/password_dlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "access/secure_wipe.h"
#include "app/string_table.h"
#include "ui/dialog_units.h"

namespace tav {

namespace {

void Wipe(std::string& text) {
    SecureWipe(text);
}

}  // namespace

PasswordDlg::PasswordDlg(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PasswordDlg"));
    setFont(DialogFont());
    const DialogUnits du(font());
    // The font is set before measuring, since the units come from it: 171 by 57 dialog units in
    // that font.
    setFixedSize(du.x(171), du.y(57));

    m_field = new QLineEdit(this);
    m_field->setObjectName(ControlName(kFieldId));
    m_field->setProperty("controlId", kFieldId);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setGeometry(du.rect(7, 9, 157, 14));
    m_field->installEventFilter(this);

    m_ok = new QPushButton(this);
    m_ok->setObjectName(ControlName(kOkId));
    m_ok->setProperty("controlId", kOkId);
    m_ok->setDefault(true);
    m_ok->setGeometry(du.rect(28, 34, 50, 14));
    connect(m_ok, &QPushButton::clicked, this, &PasswordDlg::accept);

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(ControlName(kCancelId));
    m_cancel->setProperty("controlId", kCancelId);
    m_cancel->setAutoDefault(false);
    m_cancel->setGeometry(du.rect(93, 34, 50, 14));
    connect(m_cancel, &QPushButton::clicked, this, &PasswordDlg::reject);
}

bool PasswordDlg::DoModal() {
    Clear();
    setWindowTitle(QString::fromUtf8(LoadString(str::PasswordCaption)));
    m_ok->setText(QString::fromUtf8(LoadString(str::Ok)));
    m_cancel->setText(QString::fromUtf8(LoadString(str::Cancel)));
    m_field->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    // The field is emptied either way; on cancel the held text is wiped too, on OK it stays for
    // Ask to take.
    m_field->clear();
    if (!ok) Wipe(m_accessText);
    return ok;
}

void PasswordDlg::Clear() {
    Wipe(m_accessText);
    m_field->clear();
}

void PasswordDlg::accept() {
    const QByteArray typed = m_field->text().toUtf8();
    m_accessText.assign(typed.constData(), static_cast<std::size_t>(typed.size()));
    QDialog::accept();
}

bool PasswordDlg::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the field is OK, caught before the dialog's own key handling.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Both the main Return key and the keypad Enter confirm.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tav

namespace tav {

bool PasswordDlgPrompt::Ask(std::string& text) {
    const bool ok = m_dialog.DoModal();
    text = m_dialog.m_accessText;
    Wipe(m_dialog.m_accessText);
    return ok;
}

}  // namespace tav
