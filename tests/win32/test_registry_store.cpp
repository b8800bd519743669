// The registry store against wine's registry. Each test works under a key
// of its own (tests run in parallel in one prefix); one checks the real key.

#include "platform/PlatformError.h"
#include "win32/RegistrySettingsStore.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace corvella::win32 {
namespace {

// Checks the settings store from both sides: what it writes is read back with plain registry
// calls, and what it must read or refuse is put there by TRawKey. The RegistryStore fixture gives
// each of its tests a separate key path and deletes the tree afterwards, and the parameterised
// suites build on it. A store has to be opened before use; until then, and after closing, reads
// and writes throw EPlatformError. Failures of single values are told apart by the text of the
// exception.
const char *const kNames[] = {"Always On Top", "Hide When Minimized", "OMA Beep", "OMA Activate Form"};

// Widens character by character, which is right only for ASCII, as the names used here are.
std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// Writes values the way another program (or a damaged profile) could.
class TRawKey
{
public:
    // Creates the key, with any missing parents, or opens it if it exists. A failure is kept in
    // m_status instead of thrown, so callers check Ok() before they use the key.
    explicit TRawKey(const std::wstring &path, DWORD options = REG_OPTION_NON_VOLATILE)
    {
        m_status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, options,
                                   KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
    }
    ~TRawKey()
    {
        if (m_status == ERROR_SUCCESS)
            RegCloseKey(m_key);
    }
    // A copy would close the same handle a second time.
    TRawKey(const TRawKey &) = delete;
    TRawKey &operator=(const TRawKey &) = delete;

    bool Ok() const { return m_status == ERROR_SUCCESS; }

    // Stores type and bytes as given, without matching one to the other; the tests rely on this to
    // make a REG_DWORD of two or eight bytes.
    LSTATUS Set(const std::string &name, DWORD type, const void *data, DWORD size) const
    {
        return RegSetValueExW(m_key, Wide(name).c_str(), 0, type, static_cast<const BYTE *>(data), size);
    }
    LSTATUS SetDword(const std::string &name, DWORD value) const
    {
        return Set(name, REG_DWORD, &value, sizeof value);
    }
    LSTATUS Delete(const std::string &name) const { return RegDeleteValueW(m_key, Wide(name).c_str()); }

private:
    HKEY m_key = nullptr;
    LSTATUS m_status = ERROR_SUCCESS;
};

// Opens without creating, so that the check itself doesn't change the result. Any failure to open
// counts as absent.
bool KeyExists(const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistryStore : public ::testing::Test
{
protected:
    // A key left by an earlier run with the same process id would spoil the test, so it stops
    // here.
    void SetUp() override { ASSERT_FALSE(KeyExists(m_path)); }
    // The result is ignored because the tree may already be gone, as in the test that deletes the
    // key under the store.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str()); }

    // The test's own key, below a root that TearDown deletes.
    const std::wstring m_root =
        L"Software\\Corvella Tests\\"
        + Wide(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L" "
        + std::to_wstring(GetCurrentProcessId());
    // Must be declared after m_root, since members are initialised in that order. The extra level
    // lets a test prepare the parent key itself before the store creates this one.
    const std::wstring m_path = m_root + L"\\Corvella";
};

TEST_F(RegistryStore, OpeningCreatesAnEmptyKey)
{
    TRegistrySettingsStore store(m_path);
    ASSERT_TRUE(store.OpenKey());
    EXPECT_TRUE(KeyExists(m_path));
    // Opening writes no default values, so a read right after it fails.
    EXPECT_THROW(store.ReadInteger("Always On Top"), EPlatformError);
}

TEST_F(RegistryStore, ClosedKeyNeitherReadsNorWrites)
{
    TRegistrySettingsStore store(m_path);
    // Tried twice, since a store that was never opened and one that was closed again must behave
    // alike.
    EXPECT_THROW(store.ReadInteger("OMA Beep"), EPlatformError);
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
    ASSERT_TRUE(store.OpenKey());
    store.CloseKey();
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
    EXPECT_THROW(store.ReadInteger("OMA Beep"), EPlatformError);
}

class RegistryRoundTrip : public RegistryStore, public ::testing::WithParamInterface<std::int32_t>
{
};

// Written as a REG_DWORD, read back through a fresh store.
TEST_P(RegistryRoundTrip, ValueIsADwordAndReadsBackAsWritten)
{
    {
        TRegistrySettingsStore writer(m_path);
        ASSERT_TRUE(writer.OpenKey());
        writer.WriteInteger("OMA Activate Form", GetParam());
    }
    DWORD type = 0;
    DWORD raw = 0;
    DWORD size = sizeof raw;
    // RRF_RT_ANY lets a value of any type through, so that the type can be checked below rather
    // than fail the call.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, m_path.c_str(), L"OMA Activate Form", RRF_RT_ANY,
                           &type, &raw, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The bits are kept, not the sign: -1 is stored as 0xFFFFFFFF and must come back as -1.
    EXPECT_EQ(raw, static_cast<DWORD>(GetParam()));
    TRegistrySettingsStore reader(m_path);
    ASSERT_TRUE(reader.OpenKey());
    EXPECT_EQ(reader.ReadInteger("OMA Activate Form"), GetParam());
}

// Includes both ends of the range and -1, where a mix-up of signed and unsigned would show.
INSTANTIATE_TEST_SUITE_P(Integers, RegistryRoundTrip,
                         ::testing::Values(0, 1, 7, -1, std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min()));

class RegistryMissingValue : public RegistryStore, public ::testing::WithParamInterface<int>
{
};

// The four values present but one: only that one fails, as missing.
TEST_P(RegistryMissingValue, OnlyTheMissingOneFails)
{
    {
        TRawKey raw(m_path);
        ASSERT_TRUE(raw.Ok());
        // The values 10 to 13 differ from each other, so a read of the wrong name is noticed too.
        for (DWORD i = 0; i < 4; ++i)
            ASSERT_EQ(raw.SetDword(kNames[i], i + 10), ERROR_SUCCESS);
        ASSERT_EQ(raw.Delete(kNames[GetParam()]), ERROR_SUCCESS);
    }
    TRegistrySettingsStore store(m_path);
    ASSERT_TRUE(store.OpenKey());
    for (int i = 0; i < 4; ++i) {
        if (i != GetParam()) {
            EXPECT_EQ(store.ReadInteger(kNames[i]), i + 10) << kNames[i];
            continue;
        }
        try {
            store.ReadInteger(kNames[i]);
            ADD_FAILURE() << kNames[i] << " read although missing";
        } catch (const EPlatformError &error) {
            EXPECT_EQ(std::string(error.what()), "setting '" + std::string(kNames[i]) + "' is missing");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachName, RegistryMissingValue, ::testing::Range(0, 4),
                         [](const auto &info) {
                             // GoogleTest allows no spaces in test names, so "OMA Beep" becomes
                             // "OMABeep".
                             std::string name = kNames[info.param];
                             std::erase(name, ' ');
                             return name;
                         });

// One value that must be refused. Name only labels the test; the registry value itself has the
// same name in every row.
struct TStoredValue
{
    const char *Name;
    DWORD Type;
    std::vector<BYTE> Data;
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter in its
// output.
void PrintTo(const TStoredValue &row, std::ostream *out)
{
    *out << row.Name;
}

class RegistryNotADword : public RegistryStore, public ::testing::WithParamInterface<TStoredValue>
{
};

// Only a four-byte REG_DWORD is an integer, even a string that spells one.
TEST_P(RegistryNotADword, IsNotAnInteger)
{
    {
        TRawKey raw(m_path);
        ASSERT_TRUE(raw.Ok());
        const auto &data = GetParam().Data;
        ASSERT_EQ(raw.Set("Always On Top", GetParam().Type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    TRegistrySettingsStore store(m_path);
    ASSERT_TRUE(store.OpenKey());
    try {
        store.ReadInteger("Always On Top");
        ADD_FAILURE() << "read as an integer";
    } catch (const EPlatformError &error) {
        EXPECT_EQ(std::string(error.what()), "setting 'Always On Top' is not an integer");
    }
}

// Gives the text as little-endian UTF-16 with its terminators, as the registry stores strings.
// L"1" with one terminator becomes 31 00 00 00 in hex: four bytes, so its size alone doesn't tell
// it from a DWORD.
std::vector<BYTE> WideBytes(const std::wstring &text, int terminators)
{
    std::vector<BYTE> bytes;
    for (const wchar_t c : text + std::wstring(static_cast<std::size_t>(terminators), L'\0')) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

// Some rows are wrong only in type, others only in size: BinaryOfFour has the very bytes of the
// DWORD 1, while ShortDword and LongDword have the right type with two and eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryNotADword,
    ::testing::Values(TStoredValue{"String", REG_SZ, WideBytes(L"1", 1)},
                      TStoredValue{"EmptyString", REG_SZ, WideBytes(L"", 1)},
                      TStoredValue{"ExpandString", REG_EXPAND_SZ, WideBytes(L"1", 1)},
                      TStoredValue{"MultiString", REG_MULTI_SZ, WideBytes(L"1", 2)},
                      TStoredValue{"BinaryOfFour", REG_BINARY, {1, 0, 0, 0}},
                      TStoredValue{"BinaryOfEight", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}},
                      TStoredValue{"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
                      TStoredValue{"BigEndianDword", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
                      TStoredValue{"None", REG_NONE, {}},
                      TStoredValue{"ShortDword", REG_DWORD, {1, 0}},
                      TStoredValue{"LongDword", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto &info) { return info.param.Name; });

// A non-volatile key cannot be created below a volatile one: the registry's
// own rule gives a key that cannot be opened.
TEST_F(RegistryStore, KeyThatCannotBeCreatedDoesNotOpen)
{
    // Takes the place of the store's parent key before the store can create it.
    TRawKey volatileParent(m_root, REG_OPTION_VOLATILE);
    ASSERT_TRUE(volatileParent.Ok());
    TRegistrySettingsStore store(m_path);
    // Failing to open is a return value, not an exception, and leaves the store behaving like a
    // closed one.
    EXPECT_FALSE(store.OpenKey());
    EXPECT_FALSE(KeyExists(m_path));
    EXPECT_THROW(store.WriteInteger("OMA Beep", 1), EPlatformError);
    EXPECT_THROW(store.ReadInteger("OMA Beep"), EPlatformError);
}

TEST_F(RegistryStore, WriteToAKeyDeletedUnderTheStoreIsReported)
{
    TRegistrySettingsStore store(m_path);
    ASSERT_TRUE(store.OpenKey());
    store.WriteInteger("Always On Top", 1);
    // The store still holds its handle, but the key behind it is gone, so the next write fails in
    // the registry.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str()), ERROR_SUCCESS);
    try {
        store.WriteInteger("Hide When Minimized", 0);
        ADD_FAILURE() << "write to a deleted key passed";
    } catch (const EPlatformError &error) {
        // rfind with position 0 matches only at the start, so this compares the beginning of the
        // message and leaves open the reason after the colon.
        EXPECT_EQ(std::string(error.what()).rfind("cannot write setting 'Hide When Minimized': ", 0), 0u)
            << error.what();
    }
}

// Works without the fixture, on the key the program itself uses, and deletes that key with its
// parent at the end. Run it only in a profile whose settings may be lost.
TEST(RegistryStoreKey, IsTheCurrentUsersCorvellaKey)
{
    const std::wstring path = L"Software\\Vek Program Settings\\Corvella";
    EXPECT_EQ(std::wstring(TRegistrySettingsStore::kKeyPath), path);
    TRegistrySettingsStore store;
    ASSERT_TRUE(store.OpenKey());
    store.WriteInteger("OMA Beep", 0);
    store.WriteInteger("Always On Top", 1);
    store.CloseKey();
    // Starts at 7, which is neither expected value, so a call that left it untouched would be
    // noticed.
    DWORD value = 7;
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"Always On Top", RRF_RT_REG_DWORD,
                           nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"OMA Beep", RRF_RT_REG_DWORD,
                           nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vek Program Settings");
}

} // namespace
} // namespace corvella::win32
