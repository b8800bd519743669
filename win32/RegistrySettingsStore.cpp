/*
 * Stores integer settings as DWORD values under one registry key of the current user. OpenKey has
 * to succeed before ReadInteger or WriteInteger, which otherwise throw EPlatformError; the
 * destructor closes whatever is still open. Failure to open is reported by the return value, while
 * failures of single values are thrown with the setting's name in the text.
 */
#include "win32/RegistrySettingsStore.h"

#include "platform/PlatformError.h"

#include <windows.h>

#include <utility>

namespace corvella::win32 {

namespace {

HKEY Handle(void *key)
{
    return static_cast<HKEY>(key);
}

// Value names are single-byte text: each byte is its own code point.
std::wstring Wide(const std::string &text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::string Quoted(const std::string &name)
{
    return "'" + name + "'";
}

std::string Reason(LSTATUS code)
{
    char text[256] = {};
    // Inserts are ignored because no arguments are supplied for them. A result of 0 means the
    // system has no text for the code, and the number is reported instead.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, text, sizeof text,
                                        nullptr);
    std::string reason = length ? std::string(text, length) : "error " + std::to_string(code);
    // System texts end in a full stop and a line break, which would look wrong at the end of a
    // longer message: "Access is denied.\r\n" becomes "Access is denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

} // namespace

TRegistrySettingsStore::TRegistrySettingsStore(std::wstring keyPath) : m_keyPath(std::move(keyPath))
{
}

TRegistrySettingsStore::~TRegistrySettingsStore()
{
    CloseKey();
}

bool TRegistrySettingsStore::OpenKey()
{
    // Opening again must not leak the earlier handle. If the call below then fails, the store is
    // left closed.
    CloseKey();
    HKEY key = nullptr;
    // Created when missing; read and write, or not at all.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, m_keyPath.c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                           nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return false;
    m_key = key;
    return true;
}

std::int32_t TRegistrySettingsStore::ReadInteger(const std::string &name)
{
    if (m_key == nullptr)
        throw EPlatformError("cannot read setting " + Quoted(name) + ": the key is not open");
    DWORD type = REG_NONE;
    DWORD value = 0;
    // Holds the buffer's size on the way in and the value's size on the way out, so it must be set
    // before the query.
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(Handle(m_key), Wide(name).c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE *>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND)
        throw EPlatformError("setting " + Quoted(name) + " is missing");
    // Longer than a DWORD (ERROR_MORE_DATA), or a string, binary or QWORD
    // value: only a DWORD is an integer, even a string that spells one.
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value)))
        throw EPlatformError("setting " + Quoted(name) + " is not an integer");
    if (status != ERROR_SUCCESS)
        throw EPlatformError("cannot read setting " + Quoted(name) + ": " + Reason(status));
    // A DWORD above the signed range reads as its two's complement.
    return static_cast<std::int32_t>(value);
}

void TRegistrySettingsStore::WriteInteger(const std::string &name, std::int32_t value)
{
    if (m_key == nullptr)
        throw EPlatformError("cannot write setting " + Quoted(name) + ": the key is not open");
    // Negative numbers wrap to the same bit pattern: -1 is stored as 0xFFFFFFFF, and ReadInteger
    // turns that back into -1.
    const auto dword = static_cast<DWORD>(value);
    const LSTATUS status = RegSetValueExW(Handle(m_key), Wide(name).c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE *>(&dword), sizeof dword);
    if (status != ERROR_SUCCESS)
        throw EPlatformError("cannot write setting " + Quoted(name) + ": " + Reason(status));
}

void TRegistrySettingsStore::CloseKey()
{
    if (m_key != nullptr)
        RegCloseKey(Handle(m_key));
    // Makes a second call harmless, such as the destructor's after an explicit close.
    m_key = nullptr;
}

} // namespace corvella::win32
