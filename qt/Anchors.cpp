/*
 * Re-places a container's controls whenever it changes size. Add records each control's geometry,
 * the event filter turns a resize of the container into a call of Apply, and Apply works from the
 * recorded geometries, not the current ones, so repeated resizes add up no error.
 */
#include "qt/Anchors.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace corvella::qt {

TAnchors::TAnchors(QWidget *container, QSize designSize)
    : QObject(container), m_container(container), m_designSize(designSize)
{
    container->installEventFilter(this);
}

void TAnchors::Add(QWidget *control, Qt::Edges anchors)
{
    // The geometry is read now, so the control must still stand where the design size puts it.
    m_entries.push_back({control, anchors, control->geometry()});
}

void TAnchors::Apply()
{
    const int dw = m_container->width() - m_designSize.width();
    const int dh = m_container->height() - m_designSize.height();
    for (const TEntry &entry : m_entries) {
        QRect r = entry.Design;
        const bool left = entry.Anchors.testFlag(Qt::LeftEdge);
        const bool right = entry.Anchors.testFlag(Qt::RightEdge);
        const bool top = entry.Anchors.testFlag(Qt::TopEdge);
        const bool bottom = entry.Anchors.testFlag(Qt::BottomEdge);
        // Designed 400 wide and now 500, dw is 100: a control 380 wide anchored to both sides
        // becomes 480 wide, while one at x 300 anchored right only moves to 400.
        if (left && right)
            r.setWidth(std::max(0, r.width() + dw));
        else if (right)
            r.moveLeft(r.left() + dw);
        if (top && bottom)
            r.setHeight(std::max(0, r.height() + dh));
        else if (bottom)
            r.moveTop(r.top() + dh);
        entry.Control->setGeometry(r);
    }
}

bool TAnchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_container && event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(watched, event);
}

} // namespace corvella::qt
