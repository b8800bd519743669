// What assistive technology sees of the window through QAccessible: the
// role, name and description of each control, the labels that name their
// controls, and Send as a push button whose press action sends.

#include "WindowFixture.h"

#include "wire/Frame.h"

#include <QAccessible>
#include <QLineEdit>

#include <ostream>

namespace corvella::testing {
namespace {

// One control and what its accessible interface has to report.
struct TControlCase
{
    const char *ObjectName;
    QAccessible::Role Role;
    const char *Name;
    // Only whether there is a description is compared, not its wording.
    bool Described;
    const char *LabelledBy;   // the label's object name, or nullptr
};

// gtest finds this by argument-dependent lookup and prints the object name for a failed case
// instead of the struct's raw bytes.
void PrintTo(const TControlCase &c, std::ostream *os)
{
    *os << c.ObjectName;
}

class TAccessibleControl : public TWindowFixture, public ::testing::WithParamInterface<TControlCase>
{
protected:
    // An unknown object name gives nullptr, so the caller's ASSERT_NE stops the test before the
    // interface is used.
    QAccessibleInterface *Interface(const char *objectName) const
    {
        QObject *object = Window->findChild<QObject *>(QString::fromLatin1(objectName));
        return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    }
};

TEST_P(TAccessibleControl, HasItsRoleNameAndLabel)
{
    const TControlCase &c = GetParam();
    QAccessibleInterface *control = Interface(c.ObjectName);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->role(), c.Role);
    EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.Name);
    EXPECT_EQ(!control->text(QAccessible::Description).isEmpty(), c.Described);

    // The rows for the entry, the button and the labels themselves end here.
    if (c.LabelledBy == nullptr)
        return;
    QAccessibleInterface *label = Interface(c.LabelledBy);
    ASSERT_NE(label, nullptr);
    // Asked of the label: Qt's list interface does not report who labels it.
    bool labels = false;
    // Each pair holds the other object's interface and the kind of relation. Qt keeps one
    // interface per object, so comparing pointers is enough to recognise the control.
    for (const auto &[other, relation] : label->relations(QAccessible::Labelled))
        labels = labels || other == control;
    EXPECT_TRUE(labels) << c.LabelledBy << " does not label " << c.ObjectName;
}

// The names of the controls differ from the label texts on purpose: Memo1 must read "Messages",
// without the " :" that Label1 shows. The object names double as test names, so they must be
// unique and plain alphanumerics.
INSTANTIATE_TEST_SUITE_P(
    Window, TAccessibleControl,
    ::testing::Values(
        TControlCase{"Memo1", QAccessible::EditableText, "Messages", true, "Label1"},
        TControlCase{"ListBox1", QAccessible::List, "Targets", true, "Label2"},
        TControlCase{"EdMessage", QAccessible::EditableText, "Message", true, nullptr},
        TControlCase{"LbSend", QAccessible::Button, "Send", true, nullptr},
        TControlCase{"Label1", QAccessible::StaticText, "Messages :", false, nullptr},
        TControlCase{"Label2", QAccessible::StaticText, "Targets :", false, nullptr}),
    [](const auto &info) { return std::string(info.param.ObjectName); });

using TAccessibleSend = TWindowFixture;

// Sends through the accessible action alone, with no mouse or key event, and checks the result on
// the wire and in the entry.
TEST_F(TAccessibleSend, PressActionSendsTheLine)
{
    QAccessibleInterface *send =
        QAccessible::queryAccessibleInterface(Find<QObject>(QStringLiteral("LbSend")));
    ASSERT_NE(send, nullptr);
    QAccessibleActionInterface *actions = send->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});

    Entry()->setText(QStringLiteral("hello"));
    // Clearing after the text is set drops what the window's start and the edit may have
    // broadcast, so what follows comes from the press.
    Endpoint.ClearSent();
    actions->doAction(QAccessibleActionInterface::pressAction());

    // Other kinds of frame are skipped, so the count below is of chat lines alone.
    std::vector<TFrameFields> lines;
    for (const std::string &frame : Broadcasts())
        if (frame.rfind("Quelmarid|M|", 0) == 0)
            lines.push_back(SplitFrame(frame));
    ASSERT_EQ(lines.size(), 1u);
    // Split at the bars, the frame has the magic word at 0, M at 1, number at 2, sender at 3,
    // targets at 4 and text at 5.
    EXPECT_EQ(lines[0][5], "hello");
    EXPECT_EQ(Entry()->text(), QString());
}

} // namespace
} // namespace corvella::testing
