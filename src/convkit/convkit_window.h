#pragma once
// ConvKit's Qt window: the fields of a container's header beside a HEX file,
// the information pane's preview, and Convert. A view over ConversionSession.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "convkit/convkit_session.h"
#include "image/conversion.h"

class QComboBox;
class QLineEdit;

namespace tav {

class ConvKitWindow : public QWidget {
    Q_OBJECT
  public:
    ConvKitWindow(Profile& profile, const std::string& firmwareDir, const std::string& hexPath,
                  std::optional<std::uint64_t> seed = std::nullopt, QWidget* parent = nullptr);

    // Asked before an existing file is replaced; true replaces it. The
    // default shows a question box.
    std::function<bool(const QString& path)> askReplace;

    // The editor of a field (a line edit, or the line edit of a drop-down).
    QLineEdit* FieldEdit(ConvField field) const;
    QLineEdit* HexEdit() const { return m_hexEdit; }
    QLineEdit* OutputEdit() const { return m_outputEdit; }
    QPushButton* ConvertButton() const { return m_convert; }
    QLabel* ReasonLabel() const { return m_reason; }
    QLabel* ResultLabel() const { return m_result; }
    QLabel* SummaryLabel() const { return m_summary; }
    QPlainTextEdit* Preview() const { return m_preview; }
    const ConversionSession& session() const { return m_session; }

    // Takes a HEX file as if it had been chosen.
    void OpenHexFile(const QString& path);
    // Convert, as the button does.
    void OnConvert();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void Build();
    void ShowState(ConvField focus, bool hasFocus);
    void BrowseHex();
    void BrowseCeFile();
    void BrowseOutput();

    Profile& m_profile;
    ConversionSession m_session;
    std::array<QWidget*, static_cast<std::size_t>(ConvField::Count)> m_fieldWidgets{};
    QLineEdit* m_hexEdit = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_reason = nullptr;
    QLabel* m_result = nullptr;
    QPushButton* m_convert = nullptr;
};

}  // namespace tav
