#pragma once
// Dialog templates place controls in dialog units. A horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of
// its character height; this converts them to pixels for the dialog's font.
#include <QFont>
#include <QRect>
#include <QString>

namespace tav {

// The font of every dialog: Courier New 9 point (on Linux the metric-
// compatible Liberation Mono), so the information pane's frame lines up.
QFont DialogFont();

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int width, int height) const;

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

  private:
    int m_baseX;  // average character width in pixels
    int m_baseY;  // character height in pixels
};

// A control's identifier as the tests and the code find it: the object name
// is the number, and the "controlId" property holds it.
QString ControlName(int id);

}  // namespace tav
