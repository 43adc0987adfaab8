/*
 * Turns dialog units into pixels using metrics measured from the font passed in; DialogFont is the
 * font the dialogs pass.
 */
#include "ui/dialog_units.h"

#include <QFontMetrics>

namespace tav {

QFont DialogFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(9);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded, as dialog managers take it.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width, and adding 1 before halving rounds it: 338 pixels
    // gives 13, then 7.
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
    if (m_baseX < 1) m_baseX = 1;
    if (m_baseY < 1) m_baseY = 1;
}

int DialogUnits::x(int units) const {
    return (units * m_baseX + 2) / 4;
}

int DialogUnits::y(int units) const {
    return (units * m_baseY + 4) / 8;
}

// Each edge is converted on its own, so controls that touch in dialog units still touch in pixels
// despite rounding.
QRect DialogUnits::rect(int x0, int y0, int width, int height) const {
    const int left = x(x0);
    const int top = y(y0);
    return QRect(left, top, x(x0 + width) - left, y(y0 + height) - top);
}

QString ControlName(int id) {
    return QString::number(id);
}

}  // namespace tav
