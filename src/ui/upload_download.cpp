#include "ui/upload_download.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "app/string_table.h"
#include "ui/dialog_units.h"

namespace tav {

CUploadDownload::CUploadDownload(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("CUploadDownload"));
    setFont(DialogFont());
    const DialogUnits du(font());
    setWindowTitle(QStringLiteral("Writing"));
    setFixedSize(du.x(186), du.y(95));
    setModal(true);

    m_text = new QLabel(QString::fromUtf8(LoadString(str::WritingPrompt)), this);
    m_text->setObjectName(ControlName(kTextId));
    m_text->setProperty("controlId", kTextId);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setGeometry(du.rect(11, 10, 161, 34));

    // Free room between the text and Cancel: the port and the countdown.
    m_wait = new QLabel(this);
    m_wait->setObjectName(QStringLiteral("waitText"));
    m_wait->setTextFormat(Qt::PlainText);
    m_wait->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wait->setGeometry(du.rect(11, 50, 161, 18));
    m_wait->setWordWrap(true);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(ControlName(kCancelId));
    m_cancel->setProperty("controlId", kCancelId);
    m_cancel->setAutoDefault(false);
    m_cancel->setGeometry(du.rect(68, 74, 50, 14));
    connect(m_cancel, &QPushButton::clicked, this, &CUploadDownload::OnCancel);
}

void CUploadDownload::OnCancel() {
    if (m_onCancel) m_onCancel();
}

void CUploadDownload::CloseFromWrite() {
    done(QDialog::Rejected);
}

void CUploadDownload::SetWaitText(const QString& text) {
    m_wait->setText(text);
}

void CUploadDownload::accept() {}

void CUploadDownload::reject() {
    OnCancel();
}

void CUploadDownload::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CUploadDownload::closeEvent(QCloseEvent* event) {
    // A window manager may close the prompt although it has no close box: that
    // is the user asking to stop, so it counts as Cancel and the prompt stays
    // until the write has noticed it.
    if (event->spontaneous()) {
        OnCancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace tav
