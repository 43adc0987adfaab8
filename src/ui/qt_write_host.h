#pragma once
// The write's host in the Qt window. The worker thread calls it; every call
// that touches a window runs on the window's thread and returns when it is
// done there (a blocking queued call), so the Writing prompt is checked and
// closed on the thread that owns it and never races with its destruction.
#include <QMessageBox>
#include <QString>

#include "protocol/write_host.h"

namespace tav {

class CRhoDlg;

// The text of a box's caption, and the icon of a box.
QString CaptionText(Caption caption);
QMessageBox::Icon BoxIcon(Icon icon);

class QtWriteHost final : public WriteHost {
  public:
    explicit QtWriteHost(CRhoDlg& dialog) : m_dialog(dialog) {}

    bool writingPromptShown() override;
    bool closeWritingPrompt() override;
    void setProgress(int position) override;
    void showMessage(const std::string& text, Caption caption, Icon icon) override;
    bool askOkCancel(const std::string& text, Caption caption, Icon icon) override;
    void writeFinished(WriteResult result) override;
    // In an information box of its own after the error's box.
    void showErrorDetail(const std::string& text) override;
    // No window involved: written from the calling thread.
    void debugOutput(const std::string& text) override;

  private:
    CRhoDlg& m_dialog;
};

}  // namespace tav
