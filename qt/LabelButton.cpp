/*
 * Makes a clickable label known to assistive tools as a button. The first button constructed
 * installs a factory, through which Qt obtains the accessible interface; that interface offers one
 * press action, which ends in the Pressed signal by way of Press.
 */
#include "qt/LabelButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace corvella::qt {

namespace {

class TLabelButtonAccessible final : public QAccessibleWidget
{
public:
    explicit TLabelButtonAccessible(TLabelButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        // A name set on the widget wins; the label's text stands in only when there is none.
        if (t == QAccessible::Name && value.isEmpty())
            value = static_cast<const QLabel *>(widget())->text();
        return value;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &actionName) override
    {
        // A request from an assistive tool is no mouse or key event, so the enabled state is
        // checked here: Press itself does not look at it.
        if (actionName == pressAction() && widget()->isEnabled())
            static_cast<TLabelButton *>(widget())->Press();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Qt asks the factories for each class of an object, most derived first:
// this class's own name comes before QLabel's, whose interface is a text.
QAccessibleInterface *CreateAccessible(const QString &key, QObject *object)
{
    // Null tells Qt that this factory does not serve the class, and the search goes on.
    if (key != QLatin1StringView(TLabelButton::staticMetaObject.className()))
        return nullptr;
    return new TLabelButtonAccessible(static_cast<TLabelButton *>(object));
}

} // namespace

TLabelButton::TLabelButton(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // A static local is initialised once, so later buttons skip the installation.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&CreateAccessible);
        return true;
    }();
    (void)factoryInstalled;
}

TLabelButton::~TLabelButton() = default;

void TLabelButton::Press()
{
    Q_EMIT Pressed();
}

} // namespace corvella::qt
