#include "core/Roster.h"

#include <QListWidget>

#include "tests/qt/ListView.h"
#include "tests/qt/Printers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// TRoster against the plainest possible roster: a vector table searched
// from the front, a list searched from the top, rows inserted by a linear
// scan for their place.

namespace corvella {
namespace {

// One byte becomes one character, so "\xE4" is a-umlaut here and not a broken UTF-8 sequence.
QString Text(const std::string &name)
{
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

bool EqualIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

struct ReferenceRoster
{
    std::string Local;
    std::vector<TMyHost> Table;
    std::vector<QString> Rows{QStringLiteral("- Public -")};
    // Runs parallel to Rows: an insert or erase in one has to be made in the other at the same
    // index.
    std::vector<bool> RowSelected{false};

    int Find(const std::string &name) const
    {
        for (std::size_t row = 0; row < Rows.size(); ++row) {
            if (EqualIgnoringCase(Rows[row], Text(name)))
                return static_cast<int>(row);
        }
        return -1;
    }

    void Delete(int row)
    {
        Rows.erase(Rows.begin() + row);
        RowSelected.erase(RowSelected.begin() + row);
    }

    void Refresh(const std::string &name, std::uint32_t now)
    {
        if (name == Local)
            return;
        if (Find(name) < 0) {
            std::size_t row = 1;
            while (row < Rows.size() && QString::compare(Rows[row], Text(name), Qt::CaseInsensitive) <= 0)
                ++row;
            Rows.insert(Rows.begin() + static_cast<std::ptrdiff_t>(row), Text(name));
            RowSelected.insert(RowSelected.begin() + static_cast<std::ptrdiff_t>(row), false);
        }
        for (TMyHost &host : Table) {
            if (host.HostName == name) {
                host.LastSeen = now;
                return;
            }
        }
        Table.push_back({name, now, {}});
    }

    // Takes away the row only; the table entry keeps its tick. Row 0 and a missing name (-1) both
    // fail the row > 0 check.
    void Remove(const std::string &name)
    {
        if (name == Local)
            return;
        const int row = Find(name);
        if (row > 0)
            Delete(row);
    }

    void Sweep(std::uint32_t now)
    {
        for (TMyHost &host : Table) {
            // The unsigned difference survives the wrap: heard at 0xFFFFFF00 and swept at 0x500
            // gives 1536, still young. A LastSeen of 0 marks an entry that the sweep skips.
            if (host.LastSeen != 0 && static_cast<std::uint32_t>(now - host.LastSeen) > 2000) {
                const int row = Find(host.HostName);
                if (row > 0) {
                    Delete(row);
                    // Reached only when a row was taken. An old entry without a row keeps its tick
                    // and is looked up again by the next sweep.
                    host.LastSeen = 0;
                }
            }
        }
    }
};

std::vector<std::string> FixedNames()
{
    return {"alpha", "Alpha", "ALPHA", "bravo", "BRAVO", "charlie", "- public -", "- Public -",
            "PC7",   "pc7",   "",      "zulu",  "_x",    "\xE4rger", "\xC4RGER",  "\xDF",
            "a",     "A",     "~",     "!"};
}

// Every name of one to three characters over a small alphabet with case
// pairs: some 250 names, so the list grows long enough for the searches.
std::vector<std::string> GeneratedNames()
{
    // Gives 6 + 36 + 216 = 258 names. Ignoring case only four characters differ, so they share 4 +
    // 16 + 64 = 84 rows.
    const std::string alphabet = "aAbB_-";
    std::vector<std::string> names;
    for (char c1 : alphabet) {
        names.push_back(std::string(1, c1));
        for (char c2 : alphabet) {
            names.push_back(std::string{c1, c2});
            for (char c3 : alphabet)
                names.push_back(std::string{c1, c2, c3});
        }
    }
    return names;
}

struct CrossCheckCase
{
    const char *Name;
    unsigned Seed;
    bool Generated;
    std::uint32_t Start;
};

void PrintTo(const CrossCheckCase &c, std::ostream *os)
{
    *os << c.Name;
}

class RosterCrossCheck : public ::testing::TestWithParam<CrossCheckCase>
{
};

TEST_P(RosterCrossCheck, MatchesTheReferenceAfterEveryStep)
{
    const CrossCheckCase &c = GetParam();
    const std::vector<std::string> names = c.Generated ? GeneratedNames() : FixedNames();

    QListWidget list;
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.addItem(QStringLiteral("- Public -"));
    testing::TListView view(list);
    TRoster roster(&view);
    roster.SetLocalHostName("PC7");
    ReferenceRoster reference;
    reference.Local = "PC7";

    std::mt19937 random(c.Seed);
    // Gives 0 to n - 1, so n must not be 0. The engine's sequence is fixed by the standard but the
    // distribution's is not: a seed repeats a run only with the same standard library.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::uint32_t now = c.Start;

    for (int step = 0; step < 6000; ++step) {
        // Mostly a clock moving on in presence-sized steps; sometimes a jump
        // anywhere, to tick 0 or just before the wrap.
        switch (pick(40)) {
        case 0: now = static_cast<std::uint32_t>(random()); break;
        case 1: now = 0; break;
        case 2: now = 0xFFFFFFFFu - static_cast<std::uint32_t>(pick(3000)); break;
        default: now += static_cast<std::uint32_t>(pick(1400)); break;
        }

        std::string op;
        // Of 20 values, 10 refresh, 3 remove, 5 sweep and 2 toggle a selection.
        const std::size_t kind = pick(20);
        if (kind < 10) {
            const std::string &name = names[pick(names.size())];
            op = "refresh '" + name + "'";
            roster.RefreshHost(name, now);
            reference.Refresh(name, now);
        } else if (kind < 13) {
            const std::string &name = names[pick(names.size())];
            op = "remove '" + name + "'";
            roster.RemoveHost(name);
            reference.Remove(name);
        } else if (kind < 18) {
            op = "sweep";
            roster.Sweep(now);
            reference.Sweep(now);
        } else {
            const std::size_t row = pick(reference.Rows.size());
            op = "select " + std::to_string(row);
            const bool selected = !reference.RowSelected[row];
            list.item(static_cast<int>(row))->setSelected(selected);
            reference.RowSelected[row] = selected;
        }
        // Lives until the end of this loop pass, so a failed check below names the step that led
        // to it.
        SCOPED_TRACE("step " + std::to_string(step) + ": " + op + " at " + std::to_string(now));

        // Sizes are compared first, because the loops below index both sides with the same number.
        ASSERT_EQ(static_cast<std::size_t>(list.count()), reference.Rows.size());
        // The Qt list shows exactly the roster's own rows.
        ASSERT_EQ(roster.Rows().size(), reference.Rows.size());
        for (int row = 0; row < list.count(); ++row)
            ASSERT_EQ(list.item(row)->text().toLatin1().toStdString(),
                      roster.Rows()[static_cast<std::size_t>(row)]) << "row " << row;
        for (int row = 0; row < list.count(); ++row) {
            ASSERT_EQ(list.item(row)->text(), reference.Rows[static_cast<std::size_t>(row)]) << "row " << row;
            ASSERT_EQ(list.item(row)->isSelected(), reference.RowSelected[static_cast<std::size_t>(row)])
                << "row " << row;
        }
        const std::vector<TMyHost> table = roster.Table();   // a copy: take it once
        ASSERT_EQ(table.size(), reference.Table.size());
        for (std::size_t i = 0; i < reference.Table.size(); ++i) {
            ASSERT_EQ(table[i].HostName, reference.Table[i].HostName) << "entry " << i;
            ASSERT_EQ(table[i].LastSeen, reference.Table[i].LastSeen) << "entry " << i;
        }
        // The probe need not be listed, so the -1 answer is compared as well.
        const std::string &probe = names[pick(names.size())];
        ASSERT_EQ(roster.FindInList(probe), reference.Find(probe)) << "find '" << probe << "'";
    }
}

// The high start values lie 65536 and 4096 ticks before the wrap, so ordinary steps can carry the
// clock across it.
INSTANTIATE_TEST_SUITE_P(
    Random, RosterCrossCheck,
    ::testing::Values(CrossCheckCase{"FixedNamesA", 1, false, 100000},
                      CrossCheckCase{"FixedNamesB", 2, false, 1},
                      CrossCheckCase{"FixedNamesNearWrap", 3, false, 0xFFFF0000u},
                      CrossCheckCase{"ManyNamesA", 4, true, 100000},
                      CrossCheckCase{"ManyNamesB", 5, true, 0xFFFFF000u}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace corvella
