// One copy per user: a later start finds the copy that listens in the same
// runtime folder and asks it to come forward; a folder of another user's
// finds nothing; a socket file left by a killed copy is no copy; the socket
// is its user's alone and goes with the copy.

#include "qt/SingleCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace corvella::qt {
namespace {

// A later start, on a thread of its own: its questions wait for answers
// that this thread's loop gives.
bool AskFromAnotherStart(const QString &folder)
{
    std::atomic<int> answer{-1};
    std::thread start([&answer, folder] {
        TSingleCopy later(folder);
        answer = later.AskRunningCopy() ? 1 : 0;
    });
    QElapsedTimer waited;
    waited.start();
    while (answer < 0 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    start.join();
    return answer == 1;
}

TEST(SingleCopy, ALaterStartOfTheSameUserFindsTheRunningCopy)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    TSingleCopy running(runtime.path());
    ASSERT_FALSE(running.AskRunningCopy()) << "nobody runs yet";
    running.Listen();
    QSignalSpy asked(&running, &TSingleCopy::Asked);
    EXPECT_TRUE(AskFromAnotherStart(runtime.path()));
    EXPECT_EQ(asked.count(), 1);

    QTemporaryDir otherUser;
    EXPECT_FALSE(AskFromAnotherStart(otherUser.path())) << "another user's runtime folder";
    EXPECT_EQ(asked.count(), 1);
}

TEST(SingleCopy, ASocketLeftByAKilledCopyIsNoCopy)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    {
        QFile left(runtime.filePath(QStringLiteral("corvella.socket")));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    TSingleCopy starting(runtime.path());
    EXPECT_FALSE(starting.AskRunningCopy());
    starting.Listen();
    QSignalSpy asked(&starting, &TSingleCopy::Asked);
    EXPECT_TRUE(AskFromAnotherStart(runtime.path())) << "it listens in the left file's place";
    EXPECT_EQ(asked.count(), 1);
}

TEST(SingleCopy, TheSocketIsTheUsersAloneAndGoesWithTheCopy)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.filePath(QStringLiteral("corvella.socket"));
    {
        TSingleCopy running(runtime.path());
        ASSERT_FALSE(running.AskRunningCopy());
        running.Listen();
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & (S_IRWXG | S_IRWXO), 0u) << "group or others may connect";
        EXPECT_EQ(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                 | QDir::NoDotAndDotDot),
                  QStringList({QStringLiteral("corvella.socket")}))
            << "nothing is left of the socket's making";
        EXPECT_TRUE(AskFromAnotherStart(runtime.path()));
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(AskFromAnotherStart(runtime.path()));
}

} // namespace
} // namespace corvella::qt
