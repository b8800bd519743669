#pragma once

#include <QColor>
#include <QIcon>

namespace corvella::qt {

// The unread mark's colour: a red dot, seen on light and dark panels alike.
inline const QColor kUnreadMarkColour{220, 30, 30};

// icon with the unread mark in its top right corner, at every size icon has.
QIcon WithUnreadMark(const QIcon &icon);

} // namespace corvella::qt
