#pragma once

#include <QString>

#include <functional>

namespace corvella::qt {

// Desktop notifications. Plain text: an implementation whose service reads
// markup escapes it.
class INotifier
{
public:
    virtual ~INotifier() = default;
    // key: one open notification per key; a later one with the same key
    // replaces it rather than stacking beside it.
    virtual void Show(const QString &key, const QString &summary, const QString &body) = 0;
    // Called on the user-interface thread when the user clicks one.
    virtual void SetOnClicked(std::function<void()> handler) = 0;
};

} // namespace corvella::qt
