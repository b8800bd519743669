#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace corvella::qt {

// Keeps controls at fixed distances from the edges of their container that
// they are anchored to, as measured at the container's design size. A
// control anchored to both opposite edges stretches; to one edge only, it
// moves with that edge.
class TAnchors final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAnchors)

public:
    // The container owns this object; designSize is the size at which the
    // controls' current geometries were laid out.
    TAnchors(QWidget *container, QSize designSize);

    void Add(QWidget *control, Qt::Edges anchors);
    // Places every control for the container's current size.
    void Apply();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TEntry
    {
        QWidget *Control = nullptr;
        Qt::Edges Anchors;
        QRect Design;
    };

    QWidget *m_container = nullptr;
    QSize m_designSize;
    std::vector<TEntry> m_entries;
};

} // namespace corvella::qt
