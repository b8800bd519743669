#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class QListWidget;

namespace corvella {

// One roster entry. LastSeen 0 means the peer is not listed at the moment.
struct TMyHost
{
    std::string HostName;
    std::uint32_t LastSeen = 0;
};

// The roster table and the target list that it keeps in step. The list
// holds "- Public -" at row 0 and the listed peers after it in
// case-insensitive order; names in the list are looked up ignoring case,
// names in the table exactly. Names are single-byte text; the list shows
// them as Latin-1. User-interface thread only.
class TRoster final
{
public:
    static constexpr std::uint32_t kExpiryMs = 2000;

    // targetList must already hold "- Public -" as its only item.
    explicit TRoster(QListWidget *targetList);
    // One roster per list: a copy would fall out of step with it.
    TRoster(const TRoster &) = delete;
    TRoster &operator=(const TRoster &) = delete;

    void SetLocalHostName(const std::string &name);

    // The peer has been heard at tick now.
    void RefreshHost(const std::string &name, std::uint32_t now);
    // The peer has announced that it leaves.
    void RemoveHost(const std::string &name);
    // Delists every entry older than kExpiryMs at tick now.
    void Sweep(std::uint32_t now);

    const std::vector<TMyHost> &Table() const;
    // Row of name in the target list ignoring case, or -1 (row 0 included).
    int FindInList(const std::string &name) const;

private:
    struct TEntryText
    {
        QString Text;   // HostName as the list shows it
        QString Key;    // Text case-folded: equal keys are equal ignoring case
    };

    bool Listed(const QString &key) const;
    // Row of text in the list ignoring case, or -1: row 0, then a binary
    // search of the sorted rows 1..n.
    int FindRow(const QString &text) const;
    // Row at which text keeps rows 1..n in order, after any equal ones.
    int SortedRow(const QString &text) const;
    QString RowText(int row) const;
    void InsertRow(const QString &text, const QString &key);
    void DeleteRow(int row, const QString &key);
    void SetActive(std::size_t entry, bool active);

    QListWidget *m_targetList = nullptr;
    std::string m_localHostName;
    std::vector<TMyHost> m_table;
    std::vector<TEntryText> m_tableTexts;                     // per entry
    std::unordered_map<std::string, std::size_t> m_tableIndex; // HostName -> its entry
    QSet<QString> m_listedKeys;                               // the keys of every list row
    // Bit i set: entry i has LastSeen != 0. Sweeps visit these only, in table order.
    std::vector<std::uint64_t> m_activeEntries;
};

} // namespace corvella
