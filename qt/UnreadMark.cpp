#include "qt/UnreadMark.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace corvella::qt {

QIcon WithUnreadMark(const QIcon &icon)
{
    QIcon marked;
    for (const QSize &size : icon.availableSizes()) {
        QPixmap pixmap = icon.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the icon wide, so that it still shows at 16 px; a white rim
        // keeps it apart from the icon under it.
        const qreal diameter = size.width() * 0.5;
        const QRectF dot(size.width() - diameter, 0, diameter, diameter);
        painter.setPen(QPen(Qt::white, std::max<qreal>(1.0, size.width() / 16.0)));
        painter.setBrush(kUnreadMarkColour);
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace corvella::qt
