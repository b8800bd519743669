/*
 * Checks three desktop helpers against real Qt objects: the stay-on-top switch, the test for a
 * regular file, and the modal message box. The switch test runs once per window state in a
 * parameter table and compares hint, visibility, geometry and state after each call. The message
 * box blocks its caller, so a timer started beforehand reads and closes it from its event loop.
 */
#include "qt/Desktop.h"
#include "qt/QtDialogs.h"
#include "qt/QtShell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

namespace corvella::qt {
namespace {

struct TTopmostCase
{
    const char *Name;
    bool Shown;
    bool Minimized;
};

void PrintTo(const TTopmostCase &row, std::ostream *out)
{
    *out << row.Name;
}

class WindowTopmost : public ::testing::TestWithParam<TTopmostCase>
{
};

TEST_P(WindowTopmost, TogglesTheHintAndKeepsGeometryAndVisibility)
{
    QWidget window;
    const QRect geometry(120, 90, 476, 305);
    window.setGeometry(geometry);
    if (GetParam().Minimized)
        window.showMinimized();
    else if (GetParam().Shown)
        window.show();
    // Read back from Qt and not from the row, because a minimized window counts as visible too.
    const bool visible = window.isVisible();
    const Qt::WindowStates state = window.windowState();

    // The second true checks that setting the hint again changes nothing. Changing window flags
    // hides a QWidget, hence the visibility check after each step.
    for (const bool topmost : {true, true, false}) {
        SetWindowTopmost(&window, topmost);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), topmost);
        EXPECT_EQ(window.isVisible(), visible);
        EXPECT_EQ(window.geometry(), geometry);
        EXPECT_EQ(window.windowState(), state);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTopmost,
                         ::testing::Values(TTopmostCase{"Shown", true, false},
                                           TTopmostCase{"Hidden", false, false},
                                           TTopmostCase{"Minimized", true, true}),
                         [](const auto &info) { return info.param.Name; });

TEST(Shell, OnlyARegularFileExists)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("manual.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder with a file's name: a check for mere existence would accept it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.html"));
    const TQtShell shell;
    EXPECT_TRUE(shell.FileExists(dir.filePath("manual.html")));
    EXPECT_FALSE(shell.FileExists(dir.filePath("folder.html")));
    EXPECT_FALSE(shell.FileExists(dir.filePath("missing.html")));
}

TEST(Dialogs, MessageBoxShowsItsTextAsPlainText)
{
    QWidget owner;
    QString text, caption;
    // Starts at a value the test does not expect, so a box that was never read fails below.
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    // The box is modal: inspect and close it from inside its own loop.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        text = box->text();
        caption = box->windowTitle();
        format = box->textFormat();
        icon = box->icon();
        parent = box->parentWidget();
        // Ends the box's loop and lets ShowMessage return; without it the test would hang.
        box->done(QMessageBox::Ok);
    });
    poll.start();
    TQtDialogs dialogs;
    dialogs.ShowMessage(&owner, "<b>Cannot</b> open socket", "Error", TMessageIcon::Error);
    EXPECT_EQ(text, "<b>Cannot</b> open socket");
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(parent, &owner);
}

} // namespace
} // namespace corvella::qt
