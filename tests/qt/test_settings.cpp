#include "platform/PlatformError.h"
#include "qt/QtSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace corvella::qt {
namespace {

class SettingsStore : public ::testing::Test
{
protected:
    QString Path() const { return m_dir.filePath("store/Corvella.ini"); }

    // Stores raw text the way another program (or a damaged file) could.
    void StoreRaw(const QString &name, const QVariant &value) const
    {
        QSettings raw(Path(), QSettings::IniFormat);
        raw.setValue(name, value);
        raw.sync();
        ASSERT_EQ(raw.status(), QSettings::NoError);
    }

    QTemporaryDir m_dir;
};

TEST_F(SettingsStore, OpeningCreatesAnEmptyKey)
{
    TQtSettingsStore store(Path());
    ASSERT_FALSE(QFileInfo::exists(Path()));
    ASSERT_TRUE(store.OpenKey());
    EXPECT_TRUE(QFileInfo(Path()).isFile());
    EXPECT_THROW(store.ReadInteger("Always On Top"), EPlatformError);
    store.CloseKey();
}

TEST_F(SettingsStore, MissingValueThrows)
{
    StoreRaw("OMA Beep", 1);
    TQtSettingsStore store(Path());
    ASSERT_TRUE(store.OpenKey());
    EXPECT_EQ(store.ReadInteger("OMA Beep"), 1);
    EXPECT_THROW(store.ReadInteger("Hide When Minimized"), EPlatformError);
}

TEST_F(SettingsStore, ClosedKeyNeitherReadsNorWrites)
{
    TQtSettingsStore store(Path());
    EXPECT_THROW(store.ReadInteger("OMA Beep"), EPlatformError);
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
    ASSERT_TRUE(store.OpenKey());
    store.CloseKey();
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
}

class SettingsRoundTrip : public SettingsStore, public ::testing::WithParamInterface<std::int32_t>
{
};

TEST_P(SettingsRoundTrip, ValueReadsBackAsStoredThroughAFreshStore)
{
    {
        TQtSettingsStore writer(Path());
        ASSERT_TRUE(writer.OpenKey());
        writer.WriteInteger("OMA Activate Form", GetParam());
        writer.CloseKey();
    }
    TQtSettingsStore reader(Path());
    ASSERT_TRUE(reader.OpenKey());
    EXPECT_EQ(reader.ReadInteger("OMA Activate Form"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Integers, SettingsRoundTrip,
                         ::testing::Values(0, 1, 7, -1, std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min()));

struct TStoredText
{
    const char *Name;
    QVariant Stored;
    bool Readable;
    std::int32_t Expected;
};

void PrintTo(const TStoredText &row, std::ostream *out)
{
    *out << row.Name;
}

class SettingsStoredText : public SettingsStore, public ::testing::WithParamInterface<TStoredText>
{
};

TEST_P(SettingsStoredText, OnlyIntegersRead)
{
    StoreRaw("Always On Top", GetParam().Stored);
    TQtSettingsStore store(Path());
    ASSERT_TRUE(store.OpenKey());
    if (GetParam().Readable)
        EXPECT_EQ(store.ReadInteger("Always On Top"), GetParam().Expected);
    else
        EXPECT_THROW(store.ReadInteger("Always On Top"), EPlatformError);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsStoredText,
    ::testing::Values(TStoredText{"Decimal", QString("12"), true, 12},
                      TStoredText{"Negative", QString("-3"), true, -3},
                      // What a DWORD of all ones reads as through a signed reader.
                      TStoredText{"DwordAllOnes", QString("4294967295"), true, -1},
                      TStoredText{"Word", QString("abc"), false, 0},
                      TStoredText{"Empty", QString(""), false, 0},
                      TStoredText{"Fraction", QString("1.5"), false, 0},
                      TStoredText{"TrailingLetters", QString("12abc"), false, 0},
                      TStoredText{"BeyondDword", QString("4294967296"), false, 0},
                      TStoredText{"BelowInt32", QString("-2147483649"), false, 0},
                      TStoredText{"List", QStringList{"1", "2"}, false, 0}),
    [](const ::testing::TestParamInfo<TStoredText> &info) { return info.param.Name; });

TEST_F(SettingsStore, KeyThatCannotBeCreatedDoesNotOpen)
{
    // Root ignores file modes, so make creation impossible instead: the
    // key's folder would have to live below a regular file.
    QFile blocker(m_dir.filePath("store"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TQtSettingsStore store(Path());
    EXPECT_FALSE(store.OpenKey());
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
}

TEST_F(SettingsStore, KeyThatIsADirectoryDoesNotOpen)
{
    ASSERT_TRUE(QDir().mkpath(Path()));
    TQtSettingsStore store(Path());
    EXPECT_FALSE(store.OpenKey());
}

TEST_F(SettingsStore, FailedWriteIsReported)
{
    TQtSettingsStore store(Path());
    ASSERT_TRUE(store.OpenKey());
    store.WriteInteger("Always On Top", 1);
    // The key's folder turns into a regular file under the open store.
    ASSERT_TRUE(QDir(m_dir.filePath("store")).removeRecursively());
    QFile blocker(m_dir.filePath("store"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(store.WriteInteger("Hide When Minimized", 0), EPlatformError);
}

TEST(NativeSettingsStore, LivesUnderTheOrganisationAndApplicationNames)
{
    // main() points XDG_CONFIG_HOME at a temporary folder.
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME")
                             + "/Vek Program Settings/Corvella.conf";
    QFile::remove(expected);
    TQtSettingsStore store;
    ASSERT_TRUE(store.OpenKey());
    EXPECT_TRUE(QFileInfo(expected).isFile());
    store.WriteInteger("Always On Top", 1);
    store.WriteInteger("OMA Beep", 0);
    store.CloseKey();
    QSettings raw(expected, QSettings::IniFormat);
    EXPECT_EQ(raw.value("Always On Top").toInt(), 1);
    EXPECT_EQ(raw.value("OMA Beep").toInt(), 0);
}

} // namespace
} // namespace corvella::qt
