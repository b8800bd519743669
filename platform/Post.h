#pragma once

#include <functional>

namespace corvella {

// Runs fn on the user-interface thread, later, in posting order. Safe to
// call from any thread for as long as the front-end's loop exists; what
// is posted after the loop has ended is dropped. Each front-end gives its
// own: QMetaObject::invokeMethod(context, fn, Qt::QueuedConnection) for Qt,
// PostMessage with a custom message for Win32, a locked queue + condition
// variable (and a wake-up pipe) for the terminal. Tests pump by hand.
using TPostFn = std::function<void(std::function<void()> fn)>;

} // namespace corvella
