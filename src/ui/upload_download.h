#pragma once
// The modal "Writing" prompt shown while the write waits for the radio: it asks
// the user to switch the radio on and offers Cancel. Cancel (the button or
// Esc) only requests the cancel; the worker closes the prompt when it has
// noticed it. Enter does nothing, and there is no close box.
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace tav {

class CUploadDownload : public QDialog {
    Q_OBJECT
  public:
    enum : int { kTextId = 1025, kCancelId = 2 };

    // onCancel: asks the write to stop (the main dialog's OnPromptCancel).
    CUploadDownload(QWidget* parent, std::function<void()> onCancel);

    // Cancel: onCancel; the prompt stays open.
    void OnCancel();
    // Closing by the write: ends the prompt with the cancel result.
    void CloseFromWrite();
    // The wait for the radio: the port and the time left, below the prompt's text.
    void SetWaitText(const QString& text);

    void accept() override;  // Enter: nothing
    void reject() override;  // Esc: OnCancel

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* m_text = nullptr;
    QLabel* m_wait = nullptr;
    QPushButton* m_cancel = nullptr;
    std::function<void()> m_onCancel;
};

}  // namespace tav
