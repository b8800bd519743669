#include "core/Roster.h"

#include "core/ChatView.h"

#include <array>
#include <bit>

namespace corvella {

namespace {

constexpr std::string_view kPublicRow = "- Public -";

// Unicode's simple case folding of the Latin-1 characters, which is what
// the Qt list's case-insensitive comparison applied to each one.
constexpr std::array<std::uint16_t, 256> MakeFoldTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint16_t folded = static_cast<std::uint16_t>(c);
        if (c >= 'A' && c <= 'Z')
            folded = static_cast<std::uint16_t>(c + 32);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)   // À..Þ but ×
            folded = static_cast<std::uint16_t>(c + 32);
        else if (c == 0xB5)   // µ: the Greek small letter mu
            folded = 0x03BC;
        table[c] = folded;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kFold = MakeFoldTable();

// A name's lookup key: equal keys are equal names ignoring case. µ keeps its
// own byte, which no other character folds to.
std::string Key(std::string_view name)
{
    std::string key(name);
    for (char &c : key) {
        const std::uint16_t folded = kFold[static_cast<unsigned char>(c)];
        if (folded < 0x100)
            c = static_cast<char>(folded);
    }
    return key;
}

bool LessIgnoringCase(std::string_view a, std::string_view b)
{
    return CompareIgnoringCase(a, b) < 0;
}

} // namespace

std::uint16_t FoldedCode(unsigned char c)
{
    return kFold[c];
}

int CompareIgnoringCase(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int fa = kFold[static_cast<unsigned char>(a[i])];
        const int fb = kFold[static_cast<unsigned char>(b[i])];
        if (fa != fb)
            return fa - fb;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

TRoster::TRoster(IChatView *view) : m_view(view), m_publicKey(Key(kPublicRow))
{
    m_rowEntries.push_back(kPublicRowEntry);
    m_listedKeys.insert(m_publicKey);
}

void TRoster::SetLocalHostName(const std::string &name)
{
    m_localHostName = name;
}

void TRoster::RefreshHost(const std::string &name, std::uint32_t now, std::string_view address)
{
    if (name == m_localHostName)
        return;

    std::vector<TRowChange> changes;
    {
        const std::lock_guard lock(m_lock);
        std::size_t entry = 0;
        if (const auto found = m_tableIndex.find(name); found != m_tableIndex.end()) {
            entry = found->second;
            m_table[entry].LastSeen = now;
            if (!address.empty() && m_table[entry].Address != address)
                m_table[entry].Address = address;
        } else {
            entry = m_table.size();
            m_table.push_back({name, now, std::string(address)});
            m_tableKeys.push_back(Key(name));
            m_tableIndex.emplace(name, entry);
        }
        if (m_listedKeys.count(m_tableKeys[entry]) == 0)
            changes.push_back(InsertRow(entry));
        // A refresh at tick 0 stores 0, which the sweep reads as "not listed".
        SetActive(entry, now != 0);
    }
    Tell(changes);
}

bool TRoster::TouchListed(std::string_view name, std::uint32_t now)
{
    if (name == m_localHostName)
        return true;
    if (now == 0)
        return false;   // RefreshHost would take the entry off the sweep's list
    const std::string key(name);
    const std::lock_guard lock(m_lock);
    const auto found = m_tableIndex.find(key);
    if (found == m_tableIndex.end())
        return false;
    TMyHost &host = m_table[found->second];
    // An entry whose tick is 0 while another case form holds the row has
    // its active bit to set: RefreshHost does that.
    if (host.LastSeen == 0 || m_listedKeys.count(m_tableKeys[found->second]) == 0)
        return false;
    host.LastSeen = now;
    return true;
}

void TRoster::RemoveHost(const std::string &name)
{
    if (name == m_localHostName)
        return;
    const std::string key = Key(name);
    std::vector<TRowChange> changes;
    {
        const std::lock_guard lock(m_lock);
        if (m_listedKeys.count(key) == 0)
            return;
        if (const int row = FindRow(name); row > 0)
            changes.push_back(DeleteRow(row, key));
    }
    Tell(changes);
}

bool TRoster::Due(std::size_t entry, std::uint32_t now) const
{
    // The row of "- Public -" is never removed, whoever shares its name.
    const std::string &key = m_tableKeys[entry];
    return now - m_table[entry].LastSeen > kExpiryMs && key != m_publicKey && m_listedKeys.count(key) != 0;
}

bool TRoster::AnyDue(std::uint32_t now) const
{
    const std::lock_guard lock(m_lock);
    for (std::size_t word = 0; word < m_activeEntries.size(); ++word)
        for (std::uint64_t bits = m_activeEntries[word]; bits != 0; bits &= bits - 1)
            if (Due(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)), now))
                return true;
    return false;
}

void TRoster::Sweep(std::uint32_t now)
{
    std::vector<TRowChange> changes;
    {
        const std::lock_guard lock(m_lock);
        // Table order matters: of two case forms sharing one list row, the
        // first expired one in the table takes the row with it.
        for (std::size_t word = 0; word < m_activeEntries.size(); ++word) {
            for (std::uint64_t bits = m_activeEntries[word]; bits != 0; bits &= bits - 1) {
                const std::size_t entry = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                if (!Due(entry, now))
                    continue;
                TMyHost &host = m_table[entry];
                if (const int row = FindRow(host.HostName); row > 0) {
                    changes.push_back(DeleteRow(row, m_tableKeys[entry]));
                    host.LastSeen = 0;
                    SetActive(entry, false);
                }
            }
        }
    }
    Tell(changes);
}

std::vector<TMyHost> TRoster::Table() const
{
    const std::lock_guard lock(m_lock);
    return m_table;
}

const std::vector<std::string> &TRoster::Rows() const
{
    if (m_rowsChanged) {
        m_rowsShown.clear();
        m_rowsShown.reserve(m_rowEntries.size());
        for (std::size_t row = 0; row < m_rowEntries.size(); ++row)
            m_rowsShown.push_back(RowName(row));
        m_rowsChanged = false;
    }
    return m_rowsShown;
}

int TRoster::RowCount() const
{
    return static_cast<int>(m_rowEntries.size());
}

const std::string &TRoster::RowName(std::size_t row) const
{
    static const std::string publicRow(kPublicRow);
    const std::size_t entry = m_rowEntries[row];
    return entry == kPublicRowEntry ? publicRow : m_table[entry].HostName;
}

int TRoster::FindInList(const std::string &name) const
{
    return m_listedKeys.count(Key(name)) != 0 ? FindRow(name) : -1;
}

int TRoster::FindRow(std::string_view name) const
{
    if (CompareIgnoringCase(RowName(0), name) == 0)
        return 0;
    // Rows 1..n are pairwise different ignoring case: at most one matches.
    const int rows = RowCount();
    int low = 1;
    int high = rows;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(RowName(static_cast<std::size_t>(middle)), name))
            low = middle + 1;
        else
            high = middle;
    }
    if (low == rows || CompareIgnoringCase(RowName(static_cast<std::size_t>(low)), name) != 0)
        return -1;
    return low;
}

int TRoster::SortedRow(std::string_view name) const
{
    int low = 1;
    int high = RowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(name, RowName(static_cast<std::size_t>(middle))))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

TRoster::TRowChange TRoster::InsertRow(std::size_t entry)
{
    const std::string &name = m_table[entry].HostName;
    const int row = SortedRow(name);
    m_rowEntries.insert(m_rowEntries.begin() + row, entry);
    m_rowsChanged = true;
    m_listedKeys.insert(m_tableKeys[entry]);
    return {row, true, name, m_table[entry].Address};
}

TRoster::TRowChange TRoster::DeleteRow(int row, const std::string &key)
{
    m_rowEntries.erase(m_rowEntries.begin() + row);
    m_rowsChanged = true;
    m_listedKeys.erase(key);
    return {row, false, {}, {}};
}

void TRoster::Tell(const std::vector<TRowChange> &changes) const
{
    // Outside the lock: a list widget's signals may well come back here.
    if (!m_view)
        return;
    for (const TRowChange &change : changes) {
        if (change.Insert)
            m_view->InsertTarget(change.Row, change.Name, change.Address);
        else
            m_view->RemoveTarget(change.Row);
    }
}

void TRoster::SetActive(std::size_t entry, bool active)
{
    const std::size_t word = entry / 64;
    const std::uint64_t bit = std::uint64_t{1} << (entry % 64);
    if (word >= m_activeEntries.size())
        m_activeEntries.resize(word + 1, 0);
    if (active)
        m_activeEntries[word] |= bit;
    else
        m_activeEntries[word] &= ~bit;
}

} // namespace corvella
