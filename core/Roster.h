#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// The roster table and the target list that it keeps in step. The list
// holds "- Public -" at row 0 and the listed peers after it in
// case-insensitive order; names in the list are looked up ignoring case,
// names in the table exactly. Names are single-byte text. Every row change
// is told to the view, so that a front-end's list widget follows it.
// User-interface thread only, but for TouchListed and AnyDue: the ticks are
// kept under a small lock, so that the listener can move a listed host's
// tick and the timer's worker can see whether a sweep would remove
// anything, neither of them waking the user-interface thread.
class TRoster final
{
public:
    static constexpr std::uint32_t kExpiryMs = 2000;

    // view may be null (nobody shows the list).
    explicit TRoster(IChatView *view = nullptr);
    TRoster(const TRoster &) = delete;
    TRoster &operator=(const TRoster &) = delete;

    void SetLocalHostName(const std::string &name);

    // The peer has been heard at tick now, from address when given.
    void RefreshHost(const std::string &name, std::uint32_t now, std::string_view address = {});
    // The peer has announced that it leaves.
    void RemoveHost(const std::string &name);
    // Delists every entry older than kExpiryMs at tick now.
    void Sweep(std::uint32_t now);

    // Any thread. What RefreshHost(name, now) does where that changes no
    // row: the local host, or a host listed under its own entry, whose tick
    // moves to now. false, changing nothing, where RefreshHost would do more.
    bool TouchListed(std::string_view name, std::uint32_t now);
    // Any thread. Whether Sweep(now) would remove a row.
    bool AnyDue(std::uint32_t now) const;

    // A copy: the listener may be moving ticks.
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

    const std::string &RowName(std::size_t row) const;
    bool Due(std::size_t entry, std::uint32_t now) const;
    void Tell(const std::vector<TRowChange> &changes) const;
    int FindRow(std::string_view name) const;
    int SortedRow(std::string_view name) const;
    // These three under m_lock; InsertRow and DeleteRow return what the
    // view must be told once it is released.
    TRowChange InsertRow(std::size_t entry);
    TRowChange DeleteRow(int row, const std::string &key);
    void SetActive(std::size_t entry, bool active);

    IChatView *m_view = nullptr;
    std::string m_localHostName;
    // The entry whose name each row shows (row 0, "- Public -", has none):
    // indices shift cheaply where names would be copied.
    static constexpr std::size_t kPublicRowEntry = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_rowEntries;
    mutable std::vector<std::string> m_rowsShown;   // Rows(), rebuilt after a change
    mutable bool m_rowsChanged = true;
    // Guards the table, its keys and index, the listed keys and the active
    // bits: written on the user-interface thread, read (and the ticks of
    // listed entries written) by the others. The rows are the
    // user-interface thread's alone.
    mutable std::mutex m_lock;
    std::string m_publicKey;
    std::vector<TMyHost> m_table;
    std::vector<std::string> m_tableKeys;                      // per entry, case-folded
    std::unordered_map<std::string, std::size_t> m_tableIndex; // HostName -> its entry
    std::unordered_set<std::string> m_listedKeys;              // the keys of every row
    // Bit i set: entry i has LastSeen != 0. Sweeps visit these only, in table order.
    std::vector<std::uint64_t> m_activeEntries;
};

} // namespace corvella
