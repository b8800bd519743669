#include "window/Roster.h"

#include <QListWidget>

#include <bit>
#include <memory>

namespace corvella {

namespace {

const QString kPublicItem = QStringLiteral("- Public -");

QString ListText(const std::string &name)
{
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// For Latin-1 text, two strings compare equal ignoring case exactly when
// their case-folded forms are equal (the tests check every character pair).
QString Key(const QString &text)
{
    return text.toCaseFolded();
}

bool LessIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

TRoster::TRoster(QListWidget *targetList) : m_targetList(targetList)
{
    // The widget's own sorting is case-sensitive; the order is kept here.
    m_targetList->setSortingEnabled(false);
    if (m_targetList->count() == 0)
        m_targetList->addItem(kPublicItem);
    for (int row = 0; row < m_targetList->count(); ++row)
        m_listedKeys.insert(Key(RowText(row)));
}

void TRoster::SetLocalHostName(const std::string &name)
{
    m_localHostName = name;
}

void TRoster::RefreshHost(const std::string &name, std::uint32_t now)
{
    if (name == m_localHostName)
        return;

    std::size_t entry = 0;
    if (const auto found = m_tableIndex.find(name); found != m_tableIndex.end()) {
        entry = found->second;
        m_table[entry].LastSeen = now;
    } else {
        entry = m_table.size();
        const QString text = ListText(name);
        m_table.push_back({name, now});
        m_tableTexts.push_back({text, Key(text)});
        m_tableIndex.emplace(name, entry);
    }
    const TEntryText &text = m_tableTexts[entry];
    if (!Listed(text.Key))
        InsertRow(text.Text, text.Key);
    // A refresh at tick 0 stores 0, which the sweep reads as "not listed".
    SetActive(entry, now != 0);
}

void TRoster::RemoveHost(const std::string &name)
{
    if (name == m_localHostName)
        return;
    const QString text = ListText(name);
    const QString key = Key(text);
    if (!Listed(key))
        return;
    if (const int row = FindRow(text); row > 0)
        DeleteRow(row, key);
}

void TRoster::Sweep(std::uint32_t now)
{
    // Table order matters: of two case forms sharing one list item, the
    // first expired one in the table takes the item with it.
    for (std::size_t word = 0; word < m_activeEntries.size(); ++word) {
        for (std::uint64_t bits = m_activeEntries[word]; bits != 0; bits &= bits - 1) {
            const std::size_t entry = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            TMyHost &host = m_table[entry];
            const std::uint32_t age = now - host.LastSeen;
            const TEntryText &text = m_tableTexts[entry];
            if (age <= kExpiryMs || !Listed(text.Key))
                continue;
            if (const int row = FindRow(text.Text); row > 0) {
                DeleteRow(row, text.Key);
                host.LastSeen = 0;
                SetActive(entry, false);
            }
        }
    }
}

const std::vector<TMyHost> &TRoster::Table() const
{
    return m_table;
}

int TRoster::FindInList(const std::string &name) const
{
    const QString text = ListText(name);
    return Listed(Key(text)) ? FindRow(text) : -1;
}

bool TRoster::Listed(const QString &key) const
{
    return m_listedKeys.contains(key);
}

QString TRoster::RowText(int row) const
{
    return m_targetList->item(row)->text();
}

int TRoster::FindRow(const QString &text) const
{
    const int rows = m_targetList->count();
    if (rows == 0)
        return -1;
    if (QString::compare(RowText(0), text, Qt::CaseInsensitive) == 0)
        return 0;
    // Rows 1..n are pairwise different ignoring case: at most one matches.
    int low = 1;
    int high = rows;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(RowText(middle), text))
            low = middle + 1;
        else
            high = middle;
    }
    if (low == rows || QString::compare(RowText(low), text, Qt::CaseInsensitive) != 0)
        return -1;
    return low;
}

int TRoster::SortedRow(const QString &text) const
{
    int low = 1;
    int high = m_targetList->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(text, RowText(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void TRoster::InsertRow(const QString &text, const QString &key)
{
    m_targetList->insertItem(SortedRow(text), text);
    m_listedKeys.insert(key);
}

void TRoster::DeleteRow(int row, const QString &key)
{
    // Taking the item out drops its selection with it.
    const std::unique_ptr<QListWidgetItem> item(m_targetList->takeItem(row));
    m_listedKeys.remove(key);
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
