#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvella {

class IChatView;

// The target list's order: single-byte names compared character by
// character ignoring case, exactly as the Qt list compared them (Latin-1
// read as UTF-16, each character folded by Unicode's simple case folding).
// Two points differ from a plain Latin-1 fold: µ (0xB5) folds to U+03BC and
// so sorts after every other character, and ÿ (0xFF) has no Latin-1 upper case.
// Negative, zero or positive, as a is before, equal to or after b.
int CompareIgnoringCase(std::string_view a, std::string_view b);
// The folded code of one character, for checks against other folds.
std::uint16_t FoldedCode(unsigned char c);

// One roster entry. LastSeen 0 means the peer is not listed at the moment.
struct TMyHost
{
    std::string HostName;
    std::uint32_t LastSeen = 0;
    std::string Address;   // where it was last heard from on the user-interface thread, if known
};

// The part of the roster that other threads touch: each table entry's
// last-seen tick, and whether its name (ignoring case) holds a list row,
// under a lock of its own. The roster writes it on the user-interface
// thread; the listener moves the ticks of listed entries, the timer's
// worker asks whether a sweep would remove anything. An entry belongs to a
// group, the entries whose names are equal ignoring case: a group is
// listed while one of them holds its row.
class TPresenceTicks final
{
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    TPresenceTicks() = default;
    TPresenceTicks(const TPresenceTicks &) = delete;
    TPresenceTicks &operator=(const TPresenceTicks &) = delete;

    // Listener thread (any thread). If name's entry is listed and has a
    // tick, the tick moves to now: one look-up, no copy of the name.
    bool TouchListed(std::string_view name, std::uint32_t now);
    // Timer worker (any thread). Whether Expire(now) would take an entry.
    bool AnyDue(std::uint32_t now, std::uint32_t expiryMs) const;

    // The rest: the roster's thread, the only one that writes.
    // A new group, unlisted; a group that never falls due holds the row
    // that is never removed.
    std::size_t AddGroup(bool neverDue);
    void SetListed(std::size_t group, bool listed);
    bool Listed(std::size_t group) const;
    // The entry of exactly this name, or kNone.
    std::size_t Find(std::string_view name) const;
    std::size_t Add(const std::string &name, std::size_t group, std::uint32_t now);
    // A tick of 0 takes the entry off the sweep's list.
    void Set(std::size_t entry, std::uint32_t now);
    std::uint32_t Tick(std::size_t entry) const;
    std::size_t Group(std::size_t entry) const;
    std::size_t Size() const;
    // Every entry silent for longer than expiryMs at now, in table order;
    // each loses its tick and its group's row: of two case forms sharing
    // one row, the first expired one takes the row with it.
    std::vector<std::size_t> Expire(std::uint32_t now, std::uint32_t expiryMs);

private:
    struct TEntry
    {
        std::uint32_t LastSeen = 0;
        std::size_t Group = 0;
    };
    struct TGroup
    {
        bool Listed = false;
        bool NeverDue = false;
    };
    // Looks names up by view, without making a string of them.
    struct TNameHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept
        {
            return std::hash<std::string_view>{}(name);
        }
    };

    bool Due(const TEntry &entry, std::uint32_t now, std::uint32_t expiryMs) const;
    void SetActive(std::size_t entry, bool active);

    mutable std::mutex m_lock;
    std::unordered_map<std::string, std::size_t, TNameHash, std::equal_to<>> m_index;
    std::vector<TEntry> m_entries;
    std::vector<TGroup> m_groups;
    // Bit i set: entry i has a tick. Sweeps visit these only, in table order.
    std::vector<std::uint64_t> m_activeEntries;
};

// The roster table and the target list that it keeps in step. The list
// holds "- Public -" at row 0 and the listed peers after it in
// case-insensitive order; names in the list are looked up ignoring case,
// names in the table exactly. Names are single-byte text. Every row change
// is told to the view, so that a front-end's list widget follows it.
// The thread that constructs it (the user-interface thread) is the only one
// that may call it, but for TouchListed (the listener) and AnyDue (the
// timer's worker), which reach only its TPresenceTicks; debug builds
// check this.
class TRoster final
{
public:
    static constexpr std::uint32_t kExpiryMs = 2000;

    // view may be null (nobody shows the list).
    explicit TRoster(IChatView *view = nullptr);
    TRoster(const TRoster &) = delete;
    TRoster &operator=(const TRoster &) = delete;

    // Set before the listener starts.
    void SetLocalHostName(const std::string &name);

    // The peer has been heard at tick now, from address when given.
    void RefreshHost(const std::string &name, std::uint32_t now, std::string_view address = {});
    // The peer has announced that it leaves.
    void RemoveHost(const std::string &name);
    // Delists every entry older than kExpiryMs at tick now.
    void Sweep(std::uint32_t now);

    // Listener thread. What RefreshHost(name, now) does where that changes
    // no row: the local host, or a host listed under its own entry, whose
    // tick moves to now. false, changing nothing, where RefreshHost would do more.
    bool TouchListed(std::string_view name, std::uint32_t now);
    // Timer worker. Whether Sweep(now) would remove a row.
    bool AnyDue(std::uint32_t now) const;

    // A copy, with the ticks as they are now.
    std::vector<TMyHost> Table() const;
    // "- Public -", then the listed peers in list order.
    const std::vector<std::string> &Rows() const;
    int RowCount() const;
    // Row of name in the target list ignoring case, or -1 (row 0 included).
    int FindInList(const std::string &name) const;

private:
    struct TRowChange
    {
        int Row = 0;
        bool Insert = false;   // false: the row goes
        std::string Name;      // the inserted row's
        std::string Address;   // and its host's
    };

    void AssertOwnThread() const;
    const std::string &RowName(std::size_t row) const;
    void Tell(const std::vector<TRowChange> &changes) const;
    int FindRow(std::string_view name) const;
    int SortedRow(std::string_view name) const;
    // The group of a case-folded key, made if new.
    std::size_t GroupOf(const std::string &key);
    TRowChange InsertRow(std::size_t entry);
    TRowChange DeleteRow(int row, std::size_t group);

    IChatView *m_view = nullptr;
    std::thread::id m_ownThread;
    std::string m_localHostName;
    // The entry whose name each row shows (row 0, "- Public -", has none):
    // indices shift cheaply where names would be copied.
    static constexpr std::size_t kPublicRowEntry = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_rowEntries;
    mutable std::vector<std::string> m_rowsShown;   // Rows(), rebuilt after a change
    mutable bool m_rowsChanged = true;
    std::vector<std::string> m_tableNames;                     // per entry
    std::vector<std::string> m_tableAddresses;                 // per entry: where it was last heard from
    std::unordered_map<std::string, std::size_t> m_groups;     // case-folded name -> its group
    std::size_t m_publicGroup = 0;
    TPresenceTicks m_ticks;
};

} // namespace corvella
