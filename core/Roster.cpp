/*
 * Keeps the hosts heard on the network and the sorted target list made from them. TPresenceTicks
 * has an entry with a tick for each exact spelling of a name, and a group for all spellings equal
 * ignoring case, which records whether the group has a row. Its lock lets the listener touch ticks
 * and the timer's worker look for expired ones, while rows, names and addresses belong to the one
 * thread that constructed TRoster. A refresh may insert a row, a removal or sweep takes rows away,
 * and the view is told once the roster's own state is complete.
 */
#include "core/Roster.h"

#include "core/ChatView.h"

#include <array>
#include <bit>
#include <cassert>

namespace corvella {

namespace {

constexpr std::string_view kPublicRow = "- Public -";

// Unicode's simple case folding of the Latin-1 characters, which is what
// the Qt list's case-insensitive comparison applied to each one.
constexpr std::array<std::uint16_t, 256> MakeFoldTable()
{
    // Codes that no branch takes fold to themselves. 0xD7 and 0xF7 are 32 apart like a letter
    // pair, but are two different signs, hence the exclusion.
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
        // Only 0xB5 folds to more than a byte. Cutting 0x3BC down to a char would give 0xBC,
        // another character's key, and merge two different names.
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

// Orders by folded code, then by length when one name is the start of the other: "ab" comes before
// "ABC". It gives 0 exactly when Key gives equal keys; groups and row searches depend on that
// agreement.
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

// TPresenceTicks

bool TPresenceTicks::TouchListed(std::string_view name, std::uint32_t now)
{
    // Only replaces one running tick with another, so the active bits need no change and no row
    // can appear. The lock also keeps the index and entries still while the writing thread adds to
    // them. The caller keeps a tick of 0 out.
    const std::lock_guard lock(m_lock);
    const auto found = m_index.find(name);
    if (found == m_index.end())
        return false;
    TEntry &entry = m_entries[found->second];
    // An entry whose tick is 0 while another case form holds the row has
    // to go onto the sweep's list: RefreshHost does that.
    if (entry.LastSeen == 0 || !m_groups[entry.Group].Listed)
        return false;
    entry.LastSeen = now;
    return true;
}

// The caller holds the lock. Unsigned subtraction survives the tick counter's wrap: last seen at
// 0xFFFFFF00 and now 500 gives an age of 756. An age of exactly expiryMs is not yet due.
bool TPresenceTicks::Due(const TEntry &entry, std::uint32_t now, std::uint32_t expiryMs) const
{
    const TGroup &group = m_groups[entry.Group];
    return now - entry.LastSeen > expiryMs && group.Listed && !group.NeverDue;
}

bool TPresenceTicks::AnyDue(std::uint32_t now, std::uint32_t expiryMs) const
{
    const std::lock_guard lock(m_lock);
    // One bit stands for each entry, 64 to a word, so idle entries cost nothing. countr_zero finds
    // the lowest set bit and bits &= bits - 1 clears it: 10100 in word 1 yields entries 66 and 68.
    for (std::size_t word = 0; word < m_activeEntries.size(); ++word)
        for (std::uint64_t bits = m_activeEntries[word]; bits != 0; bits &= bits - 1)
            if (Due(m_entries[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))], now, expiryMs))
                return true;
    return false;
}

std::vector<std::size_t> TPresenceTicks::Expire(std::uint32_t now, std::uint32_t expiryMs)
{
    std::vector<std::size_t> expired;
    const std::lock_guard lock(m_lock);
    for (std::size_t word = 0; word < m_activeEntries.size(); ++word) {
        // Walks a copy of the word, so clearing a bit in m_activeEntries below does not disturb
        // the loop.
        for (std::uint64_t bits = m_activeEntries[word]; bits != 0; bits &= bits - 1) {
            const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            TEntry &entry = m_entries[index];
            if (!Due(entry, now, expiryMs))
                continue;
            entry.LastSeen = 0;
            // Once the group is unlisted, its other spellings are no longer due in this pass. A
            // group thus appears at most once in the result, which matches the single row it held.
            m_groups[entry.Group].Listed = false;
            m_activeEntries[word] &= ~(std::uint64_t{1} << (index % 64));
            expired.push_back(index);
        }
    }
    return expired;
}

std::size_t TPresenceTicks::AddGroup(bool neverDue)
{
    const std::lock_guard lock(m_lock);
    m_groups.push_back({false, neverDue});
    return m_groups.size() - 1;
}

void TPresenceTicks::SetListed(std::size_t group, bool listed)
{
    const std::lock_guard lock(m_lock);
    m_groups[group].Listed = listed;
}

// The reads below are the writer's own, on the one thread that writes:
// no other thread can change what they read but the ticks, read under the lock.
bool TPresenceTicks::Listed(std::size_t group) const
{
    return m_groups[group].Listed;
}

std::size_t TPresenceTicks::Find(std::string_view name) const
{
    const auto found = m_index.find(name);
    return found == m_index.end() ? kNone : found->second;
}

// The name must not be in the index yet: emplace would keep the old number while a second entry
// was appended. TRoster uses the returned index for its names and addresses as well.
std::size_t TPresenceTicks::Add(const std::string &name, std::size_t group, std::uint32_t now)
{
    const std::lock_guard lock(m_lock);
    const std::size_t index = m_entries.size();
    m_entries.push_back({now, group});
    m_index.emplace(name, index);
    SetActive(index, now != 0);
    return index;
}

// Tick and active bit change under one lock, so a scan on another thread never sees one without
// the other.
void TPresenceTicks::Set(std::size_t entry, std::uint32_t now)
{
    const std::lock_guard lock(m_lock);
    m_entries[entry].LastSeen = now;
    SetActive(entry, now != 0);
}

std::uint32_t TPresenceTicks::Tick(std::size_t entry) const
{
    const std::lock_guard lock(m_lock);
    return m_entries[entry].LastSeen;
}

std::size_t TPresenceTicks::Group(std::size_t entry) const
{
    return m_entries[entry].Group;
}

std::size_t TPresenceTicks::Size() const
{
    return m_entries.size();
}

// The caller holds the lock. Entry 70 is bit 6 of word 1; the words grow when an entry beyond the
// last one is first marked.
void TPresenceTicks::SetActive(std::size_t entry, bool active)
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

// TRoster

TRoster::TRoster(IChatView *view) : m_view(view), m_ownThread(std::this_thread::get_id())
{
    // Row 0 holds a marker instead of an index into m_tableNames, so RowName has to test for it
    // first.
    m_rowEntries.push_back(kPublicRowEntry);
    m_publicGroup = m_ticks.AddGroup(true);
    m_ticks.SetListed(m_publicGroup, true);
    // Registering the key puts a host that calls itself "- PUBLIC -" into this already listed
    // group: it gets a table entry but no second row.
    m_groups.emplace(Key(kPublicRow), m_publicGroup);
}

void TRoster::AssertOwnThread() const
{
    assert(std::this_thread::get_id() == m_ownThread && "the roster's thread only");
}

void TRoster::SetLocalHostName(const std::string &name)
{
    AssertOwnThread();
    m_localHostName = name;
}

std::size_t TRoster::GroupOf(const std::string &key)
{
    if (const auto found = m_groups.find(key); found != m_groups.end())
        return found->second;
    // A group outlives its row, so a host that comes back finds the same number again.
    const std::size_t group = m_ticks.AddGroup(false);
    m_groups.emplace(key, group);
    return group;
}

// Records the tick first and then inserts a row only if the name's group has none. With "PC1"
// listed, hearing "pc1" adds an entry with its own tick and address, but the row keeps the
// spelling "PC1".
void TRoster::RefreshHost(const std::string &name, std::uint32_t now, std::string_view address)
{
    AssertOwnThread();
    if (name == m_localHostName)
        return;
    std::size_t entry = m_ticks.Find(name);
    if (entry == TPresenceTicks::kNone) {
        const std::size_t group = GroupOf(Key(name));
        entry = m_ticks.Add(name, group, now);
        // Names and addresses are appended together with the entry, so that one index serves all
        // three. Skipping or reordering an append would attach later hosts to the wrong data.
        m_tableNames.push_back(name);
        m_tableAddresses.emplace_back(address);
    } else {
        if (!address.empty() && m_tableAddresses[entry] != address)
            m_tableAddresses[entry] = address;
        // A refresh at tick 0 stores 0, which the sweep reads as "not listed".
        m_ticks.Set(entry, now);
    }
    if (m_ticks.Listed(m_ticks.Group(entry)))
        return;
    const TRowChange change = InsertRow(entry);
    Tell({change});
}

// Runs outside the roster's own thread, so it reaches only the local name and the locked ticks.
// False means that the name still needs RefreshHost on the roster's thread.
bool TRoster::TouchListed(std::string_view name, std::uint32_t now)
{
    // The local name is set before the listener starts and never changes after.
    if (name == m_localHostName)
        return true;
    if (now == 0)
        return false;   // RefreshHost would take the entry off the sweep's list
    return m_ticks.TouchListed(name, now);
}

// Any spelling removes the group's row. The entries keep their ticks, but Due ignores an unlisted
// group, and the next RefreshHost inserts the row again.
void TRoster::RemoveHost(const std::string &name)
{
    AssertOwnThread();
    if (name == m_localHostName)
        return;
    const auto group = m_groups.find(Key(name));
    if (group == m_groups.end() || !m_ticks.Listed(group->second))
        return;
    // Row 0 is excluded, so a host that announces the public row's name cannot take that row away.
    if (const int row = FindRow(name); row > 0)
        Tell({DeleteRow(row, group->second)});
}

bool TRoster::AnyDue(std::uint32_t now) const
{
    return m_ticks.AnyDue(now, kExpiryMs);
}

// Expire has already unlisted the groups, so the rows are erased here without DeleteRow. Each
// change holds the row number left after the earlier removals: if rows 2 and 3 expire in that
// order, the view is told 2 and 2.
void TRoster::Sweep(std::uint32_t now)
{
    AssertOwnThread();
    std::vector<TRowChange> changes;
    // Every expired entry's group held a row, and the row of "- Public -"
    // never falls due: each one has a row to take.
    for (const std::size_t entry : m_ticks.Expire(now, kExpiryMs)) {
        if (const int row = FindRow(m_tableNames[entry]); row > 0) {
            m_rowEntries.erase(m_rowEntries.begin() + row);
            m_rowsChanged = true;
            changes.push_back({row, false, {}, {}});
        }
    }
    Tell(changes);
}

// Includes hosts without a row, and each spelling separately. Ticks are read one lock at a time,
// so the listener may advance some of them while the table is built.
std::vector<TMyHost> TRoster::Table() const
{
    AssertOwnThread();
    std::vector<TMyHost> table;
    table.reserve(m_tableNames.size());
    for (std::size_t entry = 0; entry < m_tableNames.size(); ++entry)
        table.push_back({m_tableNames[entry], m_ticks.Tick(entry), m_tableAddresses[entry]});
    return table;
}

const std::vector<std::string> &TRoster::Rows() const
{
    AssertOwnThread();
    // The names are rebuilt only after rows have changed. The returned reference is to this cache,
    // whose contents a later call may replace.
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
    AssertOwnThread();
    return static_cast<int>(m_rowEntries.size());
}

const std::string &TRoster::RowName(std::size_t row) const
{
    static const std::string publicRow(kPublicRow);
    const std::size_t entry = m_rowEntries[row];
    return entry == kPublicRowEntry ? publicRow : m_tableNames[entry];
}

// The group's flag answers for unlisted names without searching the rows. The result is 0 for "-
// Public -" in any case and -1 for a name without a row.
int TRoster::FindInList(const std::string &name) const
{
    AssertOwnThread();
    const auto group = m_groups.find(Key(name));
    return group != m_groups.end() && m_ticks.Listed(group->second) ? FindRow(name) : -1;
}

int TRoster::FindRow(std::string_view name) const
{
    // Row 0 stands outside the sort order, so it is compared separately and the search starts at
    // 1.
    if (CompareIgnoringCase(RowName(0), name) == 0)
        return 0;
    // Rows 1..n are pairwise different ignoring case: at most one matches.
    const int rows = static_cast<int>(m_rowEntries.size());
    int low = 1;
    int high = rows;
    // Finds the first row not less than name. With alpha, Beta, gamma in rows 1 to 3 and "BETA"
    // sought, middle 2 sets high to 2, middle 1 sets low to 2, and row 2 matches.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(RowName(static_cast<std::size_t>(middle)), name))
            low = middle + 1;
        else
            high = middle;
    }
    // low equals rows when every host sorts before name; testing that first keeps RowName inside
    // the list.
    if (low == rows || CompareIgnoringCase(RowName(static_cast<std::size_t>(low)), name) != 0)
        return -1;
    return low;
}

// Gives the row before which name belongs, from 1 with no hosts up to the row count when it sorts
// last. For "beta" between alpha and gamma that is 2. It never returns 0, so "- Public -" stays on
// top.
int TRoster::SortedRow(std::string_view name) const
{
    int low = 1;
    int high = static_cast<int>(m_rowEntries.size());
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(name, RowName(static_cast<std::size_t>(middle))))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// The entry's group must not be listed yet: a second row equal ignoring case would break the
// single match FindRow counts on.
TRoster::TRowChange TRoster::InsertRow(std::size_t entry)
{
    const std::string &name = m_tableNames[entry];
    const int row = SortedRow(name);
    m_rowEntries.insert(m_rowEntries.begin() + row, entry);
    m_rowsChanged = true;
    m_ticks.SetListed(m_ticks.Group(entry), true);
    return {row, true, name, m_tableAddresses[entry]};
}

// row must be the row of this group. The list and the Listed flag change together, since a flag
// left set would stop RefreshHost from inserting the host again.
TRoster::TRowChange TRoster::DeleteRow(int row, std::size_t group)
{
    m_rowEntries.erase(m_rowEntries.begin() + row);
    m_rowsChanged = true;
    m_ticks.SetListed(group, false);
    return {row, false, {}, {}};
}

void TRoster::Tell(const std::vector<TRowChange> &changes) const
{
    // After the change is complete: a list widget's signals may well come back here.
    if (!m_view)
        return;
    // The changes go out in the order they were made, because each row number presumes that the
    // view has applied those before it.
    for (const TRowChange &change : changes) {
        if (change.Insert)
            m_view->InsertTarget(change.Row, change.Name, change.Address);
        else
            m_view->RemoveTarget(change.Row);
    }
}

} // namespace corvella
