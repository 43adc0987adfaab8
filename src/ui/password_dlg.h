#pragma once
// The access-code dialog of the guarded run modes: one field that shows no
// characters, OK and Cancel. Enter in the field is OK.
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace tav {

class PasswordDlg : public QDialog {
    Q_OBJECT
  public:
    enum : int { kFieldId = 1006, kOkId = 1, kCancelId = 2 };

    explicit PasswordDlg(QWidget* parent = nullptr);

    // Shows the dialog anew (empty field, texts from the string table) and
    // returns true for OK; m_accessText then holds the typed text. Cancel,
    // Esc or the close box give false and an empty m_accessText.
    bool DoModal();

    // Wipes the typed text from the field and from m_accessText.
    void Clear();

    std::string m_accessText;

    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* m_field = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace tav

#include "access/access_check.h"

namespace tav {

// The access check's prompt in the window: one PasswordDlg serves every
// attempt, shown anew each time.
class PasswordDlgPrompt final : public AccessPrompt {
  public:
    bool Ask(std::string& text) override;
    PasswordDlg& Dialog() { return m_dialog; }

  private:
    PasswordDlg m_dialog;
};

}  // namespace tav
