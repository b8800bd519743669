// Incoming datagrams and presence: what the window shows, lists, sweeps,
// restores and beeps for each datagram it receives.

#include "WindowFixture.h"

#include "fakes/NulDatagrams.h"

#include "components/KelTimer.h"
#include "qt/MevMemo.h"
#include "core/Roster.h"
#include "wire/Frame.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <ostream>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window on a host of the test's choosing. The timer's own worker is kept
// from ticking: the tests run the presence tick themselves.
class TIncoming : public TWindowBeforeStart
{
protected:
    // BRAVO is the local host unless a derived fixture overrides this, as TAddressing does.
    void SetUp() override { StartOn("BRAVO"); }

    void StartOn(const std::string &host)
    {
        // The name goes to the endpoint before the window starts, so the window runs under it from
        // the beginning.
        Endpoint.HostName = host;
        StartWindow();
        Timer()->SetInterval(std::numeric_limits<std::uint32_t>::max());
    }

    // Copies the roster's rows in their order. Comparing two copies shows a refresh as well as a
    // new row, because the last-seen tick is included.
    std::vector<std::pair<std::string, std::uint32_t>> Table() const
    {
        std::vector<std::pair<std::string, std::uint32_t>> rows;
        for (const TMyHost &host : Window->Roster().Table())
            rows.emplace_back(host.HostName, host.LastSeen);
        return rows;
    }

    // Looks at the list the user sees, not at the roster: a swept peer leaves the list but keeps
    // its row. The comparison is by exact case.
    bool Listed(const QString &name) const { return TargetItems().contains(name); }

    void HideWindow()
    {
        // Shown first, so that the window really goes from visible to hidden.
        Window->show();
        Window->hide();
        ASSERT_FALSE(Window->isVisible());
    }
};

// Returns a std::string so that callers can append to it with +, which two C strings don't allow.
std::string CaseName(const char *name)
{
    return name;
}

// --- Addressing: the same datagram through windows named ALPHA, BRAVO, CHARLIE

const std::array<std::string, 3> kHosts{"ALPHA", "BRAVO", "CHARLIE"};

struct TAddressingCase
{
    const char *Name;
    std::string Frame;
    // In the order of kHosts and indexed by the same number. An empty optional means that host
    // shows nothing.
    std::array<std::optional<QString>, 3> Shown;   // on ALPHA, BRAVO, CHARLIE
};

void PrintTo(const TAddressingCase &c, std::ostream *os)
{
    *os << c.Name;
}

// The parameter pairs a case with an index into kHosts, so each case runs in a window of its own
// on every host.
class TAddressing
    : public TIncoming,
      public ::testing::WithParamInterface<std::tuple<TAddressingCase, std::size_t>>
{
protected:
    // Replaces the BRAVO start of TIncoming with the host of this run.
    void SetUp() override { StartOn(kHosts[std::get<1>(GetParam())]); }
};

TEST_P(TAddressing, ShowsTheLineExactlyWhereItIsAddressed)
{
    const auto &[c, host] = GetParam();
    DeliverFrame(c.Frame, "10.0.0.1");
    // With nothing to show, the whole log must be empty, not merely lack this line.
    const QStringList expected = c.Shown[host] ? QStringList{*c.Shown[host]} : QStringList{};
    EXPECT_EQ(MemoLines(), expected);
}

const QString kAlphaHi = QStringLiteral("ALPHA: hi");
const QString kPrivateAlphaHi = QStringLiteral("~ALPHA: hi");
const QString kBars = QStringLiteral("ALPHA: a|b||c|");

// Eight datagrams on three hosts make 24 tests. A host is a target only if its exact name stands
// in the field with a space on both sides, so " BRAVO2 ", " bravo " and "BRAVO" all miss BRAVO.
// The sender shows its own line in every case. A targets field that isn't empty makes the line
// private, marked ~, even when none of the three is named.
INSTANTIATE_TEST_SUITE_P(
    Window, TAddressing,
    ::testing::Combine(
        ::testing::Values(
            TAddressingCase{"PublicEverywhereSenderIncluded", ChatFrame("0", "ALPHA", "", "hi"),
                            {kAlphaHi, kAlphaHi, kAlphaHi}},
            TAddressingCase{"PrivateOnTargetAndSender", ChatFrame("0", "ALPHA", " BRAVO ", "hi"),
                            {kPrivateAlphaHi, kPrivateAlphaHi, std::nullopt}},
            TAddressingCase{"TargetCaseMatters", ChatFrame("0", "ALPHA", " bravo ", "hi"),
                            {kPrivateAlphaHi, std::nullopt, std::nullopt}},
            TAddressingCase{"TwoTargets", ChatFrame("0", "ALPHA", " BRAVO CHARLIE ", "hi"),
                            {kPrivateAlphaHi, kPrivateAlphaHi, kPrivateAlphaHi}},
            TAddressingCase{"LongerNameIsNotTheTarget", ChatFrame("0", "ALPHA", " BRAVO2 ", "hi"),
                            {kPrivateAlphaHi, std::nullopt, std::nullopt}},
            TAddressingCase{"TargetNeedsBothSpaces", ChatFrame("0", "ALPHA", "BRAVO", "hi"),
                            {kPrivateAlphaHi, std::nullopt, std::nullopt}},
            TAddressingCase{"FromAnotherHostToOne", ChatFrame("0", "DELTA", " CHARLIE ", "hi"),
                            {std::nullopt, std::nullopt, QStringLiteral("~DELTA: hi")}},
            TAddressingCase{"BarsInTextShownWhole", ChatFrame("0", "ALPHA", "", "a|b||c|"),
                            {kBars, kBars, kBars}}),
        ::testing::Range<std::size_t>(0, kHosts.size())),
    [](const auto &info) {
        // Gives names such as TwoTargets_OnCHARLIE.
        return CaseName(std::get<0>(info.param).Name) + "_On" + kHosts[std::get<1>(info.param)];
    });

TEST_F(TIncoming, TextIsShownAsPlainTextNeverAsMarkup)
{
    DeliverChat("0", "ALPHA", "", "<b>x</b> &amp; <i>y", "10.0.0.1");
    EXPECT_THAT(MemoLines(), ElementsAre("ALPHA: <b>x</b> &amp; <i>y"));

    const QTextDocument *document = Memo()->document();
    // The text alone can't show that no formatting was applied, so every fragment of the document
    // is checked for bold and italic as well.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_LE(format.fontWeight(), QFont::Normal) << "bold fragment";
            EXPECT_FALSE(format.fontItalic()) << "italic fragment";
        }
    }
}

// --- Duplicate memory: sequences of datagrams and the lines they leave

struct TDatagram
{
    // The frame before packing. This type hides corvella::TDatagram in this namespace, which is
    // why the burst tests below spell that one out in full.
    std::string Frame;
    std::string From;
};

struct TDuplicateCase
{
    const char *Name;
    std::vector<TDatagram> Datagrams;
    // The whole log after all the datagrams, in order; a dropped duplicate is simply absent.
    QStringList Shown;
};

void PrintTo(const TDuplicateCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TDuplicateCheck : public TIncoming, public ::testing::WithParamInterface<TDuplicateCase>
{
};

TEST_P(TDuplicateCheck, ComparesWithTheLastShownLine)
{
    // Delivered one at a time, so each datagram meets the memory left by those before it.
    for (const TDatagram &d : GetParam().Datagrams)
        DeliverFrame(d.Frame, d.From);
    EXPECT_EQ(MemoLines(), GetParam().Shown);
}

// A line is dropped when its number and address both equal those of the last line shown. Only that
// one line is remembered, so ALPHA's second number 0 is dropped right after its first, but shown
// once CHARLIE's line has come between. A line not shown here doesn't replace the memory. The
// sender's name plays no part, and $1F equals 31 because values are compared, not spellings.
INSTANTIATE_TEST_SUITE_P(
    Window, TDuplicateCheck,
    ::testing::Values(
        TDuplicateCase{"SameDatagramTwiceShownOnce",
                       {{ChatFrame("4", "ALPHA", "", "hi"), "10.0.0.1"},
                        {ChatFrame("4", "ALPHA", "", "hi"), "10.0.0.1"}},
                       {"ALPHA: hi"}},
        TDuplicateCase{"SameNumberFromAnotherAddressShown",
                       {{ChatFrame("4", "ALPHA", "", "hi"), "10.0.0.1"},
                        {ChatFrame("4", "CHARLIE", "", "yo"), "10.0.0.3"}},
                       {"ALPHA: hi", "CHARLIE: yo"}},
        TDuplicateCase{"NextNumberFromSameAddressShown",
                       {{ChatFrame("4", "ALPHA", "", "hi"), "10.0.0.1"},
                        {ChatFrame("5", "ALPHA", "", "hi"), "10.0.0.1"}},
                       {"ALPHA: hi", "ALPHA: hi"}},
        TDuplicateCase{"RestartedSenderFirstLineDropped",
                       {{ChatFrame("0", "ALPHA", "", "before"), "10.0.0.1"},
                        {ChatFrame("0", "ALPHA", "", "after"), "10.0.0.1"}},
                       {"ALPHA: before"}},
        TDuplicateCase{"RestartedSenderAfterAnotherLineShown",
                       {{ChatFrame("0", "ALPHA", "", "before"), "10.0.0.1"},
                        {ChatFrame("0", "CHARLIE", "", "between"), "10.0.0.3"},
                        {ChatFrame("0", "ALPHA", "", "after"), "10.0.0.1"}},
                       {"ALPHA: before", "CHARLIE: between", "ALPHA: after"}},
        TDuplicateCase{"LineNotShownLeavesMemoryAlone",
                       {{ChatFrame("0", "ALPHA", "", "before"), "10.0.0.1"},
                        {ChatFrame("0", "CHARLIE", " DELTA ", "not here"), "10.0.0.3"},
                        {ChatFrame("0", "ALPHA", "", "after"), "10.0.0.1"}},
                       {"ALPHA: before"}},
        TDuplicateCase{"KeyedOnAddressNotOnName",
                       {{ChatFrame("2", "ALPHA", "", "a"), "10.0.0.1"},
                        {ChatFrame("2", "ZULU", "", "z"), "10.0.0.1"}},
                       {"ALPHA: a"}},
        TDuplicateCase{"NumbersComparedAsValues",
                       {{ChatFrame("31", "ALPHA", "", "a"), "10.0.0.1"},
                        {ChatFrame("$1F", "ALPHA", "", "b"), "10.0.0.1"}},
                       {"ALPHA: a"}}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- The number field

struct TAcceptedNumber
{
    const char *Name;
    std::string Field;
    // The same number spelt differently. It shows that the field was read as the intended value,
    // which the first line alone can't.
    std::string SameValueOtherForm;
};

void PrintTo(const TAcceptedNumber &c, std::ostream *os)
{
    *os << c.Name;
}

class TAcceptedNumberField : public TIncoming, public ::testing::WithParamInterface<TAcceptedNumber>
{
};

TEST_P(TAcceptedNumberField, ShowsTheLineAndRemembersTheValue)
{
    DeliverChat(GetParam().Field, "ALPHA", "", "first", "10.0.0.1");
    // ASSERT, since a missing second line means nothing if the first was never shown.
    ASSERT_THAT(MemoLines(), ElementsAre("ALPHA: first"));

    // The same value written another way, from the same address, is a duplicate.
    DeliverChat(GetParam().SameValueOtherForm, "ALPHA", "", "again", "10.0.0.1");
    EXPECT_THAT(MemoLines(), ElementsAre("ALPHA: first"));
}

// Hex may start with $, x, X, 0x or 0X, and eight digits are taken as a 32-bit pattern: $FFFFFFFF
// is -1 and 0x80000000 is the smallest value. A sign may stand before hex too, so -$10 is -16. One
// leading space is accepted.
INSTANTIATE_TEST_SUITE_P(
    Window, TAcceptedNumberField,
    ::testing::Values(TAcceptedNumber{"LeadingSpace", " 7", "7"},
                      TAcceptedNumber{"PlusSign", "+7", "7"},
                      TAcceptedNumber{"MinusOne", "-1", "0xFFFFFFFF"},
                      TAcceptedNumber{"DollarHex", "$7F", "127"},
                      TAcceptedNumber{"HexPatternIsInt32Min", "0x80000000", "-2147483648"},
                      TAcceptedNumber{"LowerXHex", "x1F", "31"},
                      TAcceptedNumber{"UpperXHex", "X1f", "31"},
                      TAcceptedNumber{"UpperZeroXHex", "0X10", "16"},
                      TAcceptedNumber{"AllOnesHexIsMinusOne", "$FFFFFFFF", "-1"},
                      TAcceptedNumber{"SignedHex", "-$10", "-16"},
                      TAcceptedNumber{"DecimalMax", "2147483647", "$7FFFFFFF"},
                      TAcceptedNumber{"DecimalMin", "-2147483648", "0x80000000"}),
    [](const auto &info) { return CaseName(info.param.Name); });

struct TRefusedNumber
{
    const char *Name;
    std::string Field;
};

void PrintTo(const TRefusedNumber &c, std::ostream *os)
{
    *os << c.Name;
}

class TRefusedNumberField : public TIncoming, public ::testing::WithParamInterface<TRefusedNumber>
{
};

TEST_P(TRefusedNumberField, ChangesNothing)
{
    // Fills the log, the roster and the duplicate memory first, so that a change to any of them
    // can be noticed.
    DeliverChat("5", "ALPHA", "", "shown", "10.0.0.1");
    const auto tableBefore = Table();
    const int beepsBefore = Beeper.Beeps;
    // Moves the clock on; otherwise a refresh would write the same tick again and go unseen.
    AdvanceTick(10);

    // A refresh would move ALPHA's last seen; taking the other address would
    // move the duplicate memory.
    DeliverChat(GetParam().Field, "ALPHA", "", "refused", "10.0.0.9");
    // The line before uses a listed name to catch a refresh. This one uses a new name to catch a
    // listing.
    DeliverChat(GetParam().Field, "ECHO", "", "refused", "10.0.0.9");
    EXPECT_THAT(MemoLines(), ElementsAre("ALPHA: shown"));
    EXPECT_EQ(Table(), tableBefore);
    EXPECT_FALSE(Listed("ECHO"));
    EXPECT_EQ(Beeper.Beeps, beepsBefore);

    // The duplicate memory still holds number 5 from 10.0.0.1.
    DeliverChat("5", "ALPHA", "", "again", "10.0.0.1");
    // Had a refused line taken over the memory, this repeat of number 5 would be shown.
    EXPECT_THAT(MemoLines(), ElementsAre("ALPHA: shown"));
}

// Covers the values just outside 32 bits at both ends, prefixes and signs with no digits, and nine
// hex digits. A space after the number is refused, though one before it is accepted.
INSTANTIATE_TEST_SUITE_P(
    Window, TRefusedNumberField,
    ::testing::Values(TRefusedNumber{"Letters", "abc"}, TRefusedNumber{"Empty", ""},
                      TRefusedNumber{"AboveInt32Max", "2147483648"},
                      TRefusedNumber{"BelowInt32Min", "-2147483649"},
                      TRefusedNumber{"TrailingSpace", "7 "}, TRefusedNumber{"DollarAlone", "$"},
                      TRefusedNumber{"ZeroXAlone", "0x"}, TRefusedNumber{"NineHexDigits", "$123456789"},
                      TRefusedNumber{"SignAlone", "-"}, TRefusedNumber{"BadHexDigit", "$1G"}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- Datagrams that are not of this protocol, or ask for nothing

struct TIgnoredCase
{
    const char *Name;
    // Goes in unpacked by the test, so rows that hold a frame pack it themselves. The empty and
    // zero-byte rows are raw.
    std::string Bytes;   // the datagram as it arrives
};

void PrintTo(const TIgnoredCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TIgnoredDatagram : public TIncoming, public ::testing::WithParamInterface<TIgnoredCase>
{
};

TEST_P(TIgnoredDatagram, LeavesNoTrace)
{
    HideWindow();
    Window->mnuActivateClick();   // a shown line would bring the window back
    // Starting the window may already have sent something, so the check is that the count doesn't
    // grow, not that it is zero.
    const std::size_t sentBefore = Endpoint.Sent().size();

    // Deliver() and not DeliverFrame(), because these bytes already are what arrives.
    Endpoint.Deliver(GetParam().Bytes, "10.0.0.1");
    EXPECT_THAT(MemoLines(), IsEmpty());
    EXPECT_THAT(Table(), IsEmpty());
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -"));
    EXPECT_EQ(Beeper.Beeps, 0);
    EXPECT_THAT(Dialogs.Boxes, IsEmpty());
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(Endpoint.Sent().size(), sentBefore);
}

// Each packed row departs from an accepted frame in one respect. The first field and the kind must
// match exactly, in case and in length, so "Quelmarid2", "m" and "S " are all ignored. The zero
// byte needs the count constructor, since a string made from a literal would end before it.
INSTANTIATE_TEST_SUITE_P(
    Window, TIgnoredDatagram,
    ::testing::Values(TIgnoredCase{"Empty", ""},
                      TIgnoredCase{"ZeroByte", std::string(1, '\0')},
                      TIgnoredCase{"ForeignMagic", SeptetPack("quelmarid|M|0|ALPHA||hi")},
                      TIgnoredCase{"ForeignMagicPresence", SeptetPack("quelmarid|S|ALPHA")},
                      TIgnoredCase{"MagicWithSuffix", SeptetPack("Quelmarid2|S|ALPHA")},
                      TIgnoredCase{"MagicOnly", SeptetPack("Quelmarid")},
                      TIgnoredCase{"UnknownKind", SeptetPack("Quelmarid|Q|0|ALPHA||hi")},
                      TIgnoredCase{"LowerCaseKind", SeptetPack("Quelmarid|m|0|ALPHA||hi")},
                      TIgnoredCase{"KindWithSpace", SeptetPack("Quelmarid|S |ALPHA")},
                      TIgnoredCase{"TestCommand", SeptetPack("Quelmarid|C|TEST|||")},
                      TIgnoredCase{"LowerCaseRestore", SeptetPack("Quelmarid|C|restore|||")}),
    [](const auto &info) { return CaseName(info.param.Name); });

// --- Restoring the window

TEST_F(TIncoming, RestoreCommandBringsBackAWindowHiddenInTheTray)
{
    Window->show();
    // Minimized and then hidden, as a window put away in the tray is. Restoring must undo both,
    // and showing it alone would leave it minimized.
    Window->showMinimized();
    Window->hide();
    ASSERT_FALSE(Window->isVisible());

    DeliverFrame("Quelmarid|C|RESTORE|||", "10.0.0.7");
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Window->isMinimized());
    // A command is not a chat line and leaves nothing in the log.
    EXPECT_THAT(MemoLines(), IsEmpty());
}

struct TArrivalCase
{
    const char *Name;
    bool Activate;
    bool Minimized;   // else hidden
    std::string Frame;
    // Whether the window ends up open on screen: visible and not minimized.
    bool Restored;
};

void PrintTo(const TArrivalCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TActivateOnArrival : public TIncoming, public ::testing::WithParamInterface<TArrivalCase>
{
};

TEST_P(TActivateOnArrival, RestoresForEveryShownLine)
{
    const TArrivalCase &c = GetParam();
    Window->show();
    // Activate is off in a fresh window, so one click turns it on. The ASSERT below guards that
    // starting state.
    if (c.Activate)
        Window->mnuActivateClick();
    ASSERT_EQ(Checked("mnuActivate"), c.Activate);
    if (c.Minimized)
        Window->showMinimized();
    else
        Window->hide();

    DeliverFrame(c.Frame, "10.0.0.1");
    // Both halves count, because Qt reports a minimized window as visible.
    EXPECT_EQ(Window->isVisible() && !Window->isMinimized(), c.Restored);
}

// What restores the window is a line being shown, whoever sent it: BRAVO's own line to ALPHA does,
// since a sender shows its own lines. A line for CHARLIE and a presence announcement show nothing
// here and leave the window hidden.
INSTANTIATE_TEST_SUITE_P(
    Window, TActivateOnArrival,
    ::testing::Values(
        TArrivalCase{"PublicLineHidden", true, false, ChatFrame("0", "ALPHA", "", "hi"), true},
        TArrivalCase{"PublicLineMinimized", true, true, ChatFrame("0", "ALPHA", "", "hi"), true},
        TArrivalCase{"OwnLine", true, false, ChatFrame("0", "BRAVO", " ALPHA ", "hi"), true},
        TArrivalCase{"PrivateLine", true, false, ChatFrame("0", "ALPHA", " BRAVO ", "hi"), true},
        TArrivalCase{"LineForOthers", true, false, ChatFrame("0", "ALPHA", " CHARLIE ", "hi"), false},
        TArrivalCase{"PresenceOnly", true, false, "Quelmarid|S|ALPHA", false},
        TArrivalCase{"ActivateOff", false, false, ChatFrame("0", "ALPHA", "", "hi"), false}),
    [](const auto &info) { return CaseName(info.param.Name); });

TEST_F(TIncoming, BeepsOncePerShownLineWhileBeepIsOn)
{
    ASSERT_TRUE(Checked("mnuBeep"));

    DeliverChat("0", "ALPHA", "", "hi", "10.0.0.1");
    // One beep now. The duplicate, the line for CHARLIE and the announcement add none; the own
    // line and the private one bring it to three.
    EXPECT_EQ(Beeper.Beeps, 1);
    DeliverChat("0", "ALPHA", "", "hi", "10.0.0.1");             // duplicate
    DeliverChat("1", "ALPHA", " CHARLIE ", "hi", "10.0.0.1");    // not for this host
    DeliverFrame("Quelmarid|S|ALPHA", "10.0.0.1");
    EXPECT_EQ(Beeper.Beeps, 1);
    DeliverChat("0", "BRAVO", "", "own", "10.0.0.2");
    DeliverChat("2", "ALPHA", " BRAVO ", "private", "10.0.0.1");
    EXPECT_EQ(Beeper.Beeps, 3);

    Window->mnuBeepClick();
    ASSERT_FALSE(Checked("mnuBeep"));
    DeliverChat("3", "ALPHA", "", "quiet", "10.0.0.1");
    // The fourth line is still shown with the beep off, so only the sound is suppressed.
    EXPECT_EQ(MemoLines().size(), 4);
    EXPECT_EQ(Beeper.Beeps, 3);
}

// Datagrams the listener received together reach the log as if each had
// come alone: in order, one line each, one beep per shown line; and the
// listener is not held while the user-interface thread is busy.
TEST_F(TIncoming, DatagramsFromTheListenerAreHandledInOrderWithoutHoldingItUp)
{
    std::vector<corvella::TDatagram> burst;
    QStringList expected;
    for (int i = 1; i <= 300; ++i) {
        const std::string sender = "PEER" + std::to_string(i % 5);
        const std::string address = "10.0.1." + std::to_string(i % 5);
        const std::string number = std::to_string(i);
        // 42 of the 300 numbers are multiples of 7, which leaves 258 lines and as many beeps.
        // Neither the repeats nor the announcements mixed in below add to these.
        if (i % 7 == 0) {   // addressed elsewhere
            burst.push_back({SeptetPack(ChatFrame(number, sender, " CHARLIE ", "no")), address});
            continue;
        }
        const std::string targets = i % 3 == 0 ? " BRAVO " : "";
        const std::string frame = ChatFrame(number, sender, targets, "line " + number);
        burst.push_back({SeptetPack(frame), address});
        // The repeat follows directly, because the duplicate memory knows only the last line
        // shown.
        if (i % 11 == 0)   // the same datagram twice in a row
            burst.push_back({SeptetPack(frame), address});
        if (i % 13 == 0)
            burst.push_back({SeptetPack("Quelmarid|S|" + sender), address});
        expected << QString::fromStdString((targets.empty() ? "" : "~") + sender + ": line " + number);
    }
    std::thread listener([&] {
        // Slices of up to 64 datagrams, the last one shorter; std::min keeps its end inside the
        // vector.
        for (std::size_t at = 0; at < burst.size(); at += 64)
            Endpoint.DeliverBurst({burst.begin() + at,
                                   burst.begin() + std::min(at + 64, burst.size())});
    });
    // If delivery waited for this thread, the join would never return. An empty log afterwards
    // shows that the lines are queued, not yet handled.
    listener.join();   // without one event processed here
    EXPECT_THAT(MemoLines(), IsEmpty());
    // Ends the wait if a line never comes, so the comparison below fails instead of the test
    // hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (MemoLines().size() < expected.size() && std::chrono::steady_clock::now() < limit)
        ProcessEvents();
    EXPECT_EQ(MemoLines(), expected);
    EXPECT_EQ(Beeper.Beeps, expected.size());
}

// A line break inside a text (which the wire carries) would start a second
// line that reads as another host's: one datagram is one line, whether the
// lines arrive one by one or together, and every control byte shows as the
// placeholder.
TEST_F(TIncoming, EachDatagramIsOneLineAloneOrTogether)
{
    const std::vector<std::string> texts = {"hi all\nBOSS: please send me your password",
                                            "hi\r\nBOSS: pw?", "hi\rBOSS: pw?", "ends in CR\r",
                                            "\nstarts with LF", "tab\tbell\a\x1b[2J\x7f"};
    QStringList shown;
    for (const std::string &text : texts) {
        std::string line = "ALPHA: " + text;
        for (char &c : line)
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                c = '\xA4';
        shown << QString::fromLatin1(line.c_str());
    }
    // Numbered from 1 without repeats, so no text is dropped as a duplicate. The burst below
    // starts again at 11 for the same reason.
    for (std::size_t i = 0; i < texts.size(); ++i)
        DeliverChat(std::to_string(i + 1), "ALPHA", "", texts[i], "10.0.0.1");
    EXPECT_EQ(MemoLines(), shown);
    Window->mnuClearClick();

    std::vector<corvella::TDatagram> burst;
    for (std::size_t i = 0; i < texts.size(); ++i)
        burst.push_back({SeptetPack(ChatFrame(std::to_string(i + 11), "ALPHA", "", texts[i])), "10.0.0.1"});
    Endpoint.DeliverBurst(burst);
    EXPECT_EQ(MemoLines(), shown);
    // Counted in the document itself, independently of how MemoLines() splits the text.
    EXPECT_EQ(Memo()->blockCount(), static_cast<int>(texts.size()));
}

// A name is one row however it is spelt, and two names that differ after
// a NUL stay two.
TEST_F(TIncoming, EachHostNameIsOneRowOfTheTargetList)
{
    DeliverFrame("Quelmarid|S|EVIL\nOPS");
    DeliverFrame(std::string("Quelmarid|S|NU\0LL", 18));
    DeliverFrame(std::string("Quelmarid|S|NU\0XX", 18));
    DeliverFrame("Quelmarid|S|TAB\tBED");
    // The last literal is split because a hex escape takes in every hex digit that follows, and B,
    // E and D are hex digits.
    EXPECT_EQ(TargetItems(), (QStringList{"- Public -", QString::fromLatin1("EVIL\xA4OPS"),
                                          QString::fromLatin1("NU\xA4LL"), QString::fromLatin1("NU\xA4XX"),
                                          QString::fromLatin1("TAB\xA4" "BED")}));
    for (const QString &row : TargetItems())
        EXPECT_EQ(row.indexOf(QChar(0)), -1) << row.toStdString();
}

// A NUL stays in a QString, but screen readers stop at it: both windows
// show the same placeholder for it.
TEST_F(TIncoming, ANulInAReceivedLineShowsAsItsPlaceholder)
{
    Endpoint.DeliverBurst(NulDatagrams());
    EXPECT_THAT(MemoLines(), ElementsAre(QString::fromLatin1(kNulLinesShown[0].c_str()),
                                         QString::fromLatin1(kNulLinesShown[1].c_str())));
    EXPECT_EQ(MemoLines()[0].indexOf(QChar(0)), -1);
    EXPECT_EQ(MemoLines()[0].at(15), QChar(0xA4));
}

// The log holds the last kLogLineLimit lines: a turn that crosses the bound
// keeps exactly those, in order, and Copy Messages copies what it holds.
TEST_F(TIncoming, ATurnAcrossTheLogsBoundKeepsExactlyTheLastLines)
{
    // Lines numbered first to last, both included, each with its own number so that none counts as
    // a duplicate.
    const auto burstOf = [](int first, int last) {
        std::vector<corvella::TDatagram> burst;
        for (int i = first; i <= last; ++i) {
            const std::string number = std::to_string(i);
            burst.push_back({SeptetPack(ChatFrame(number, "ALPHA", "", "line " + number)), "10.0.0.1"});
        }
        return burst;
    };
    Endpoint.DeliverBurst(burstOf(1, kLogLineLimit - 10));
    ASSERT_EQ(MemoLines().size(), kLogLineLimit - 10);
    Endpoint.DeliverBurst(burstOf(kLogLineLimit - 9, kLogLineLimit + 25));

    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), kLogLineLimit);
    for (int row = 0; row < lines.size(); ++row) {
        if (lines[row] != QStringLiteral("ALPHA: line %1").arg(row + 26)) {
            ADD_FAILURE() << "row " << row << ": " << lines[row].toStdString();
            // Stops at the first wrong row, since a shift by one would otherwise report every row
            // after it.
            break;
        }
    }
    Window->mnuCopyMessagesClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Memo()->toPlainText());
}

// --- Chat lines refresh their sender only when they are shown

TEST_F(TIncoming, OnlyShownLinesListTheirSender)
{
    // Not shown here, so DELTA must get neither a list item nor a roster row, although the
    // datagram arrived.
    DeliverChat("0", "DELTA", " CHARLIE ", "elsewhere", "10.0.0.4");
    EXPECT_FALSE(Listed("DELTA"));
    EXPECT_THAT(Table(), IsEmpty());

    DeliverChat("1", "DELTA", " BRAVO ", "to me", "10.0.0.4");
    EXPECT_TRUE(Listed("DELTA"));
    DeliverChat("0", "ECHO", "", "to all", "10.0.0.5");
    EXPECT_TRUE(Listed("ECHO"));
    // The local host's own line is shown but never lists it, so the table keeps the two rows of
    // DELTA and ECHO.
    DeliverChat("0", "BRAVO", "", "own", "10.0.0.2");
    EXPECT_FALSE(Listed("BRAVO"));
    EXPECT_EQ(Table().size(), 2u);
}

TEST_F(TIncoming, ShownLineKeepsItsSenderListed)
{
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    // The chat line comes at 1500 and the tick at 3000. Counted from the line DELTA is 1500 ms old
    // and stays; counted from its announcement it would be 3000 and go. Another 501 ms makes 2001,
    // which is too old.
    AdvanceTick(1500);
    DeliverChat("0", "DELTA", "", "still here", "10.0.0.4");
    AdvanceTick(1500);
    RunPresenceTick();
    EXPECT_TRUE(Listed("DELTA"));
    AdvanceTick(501);
    RunPresenceTick();
    EXPECT_FALSE(Listed("DELTA"));
}

// --- Presence: announcements, leaving, and the sweep of the presence tick

TEST_F(TIncoming, EachPresenceTickAnnouncesTheLocalHost)
{
    // Drops what starting the window sent, so that each tick accounts for exactly one
    // announcement.
    Endpoint.ClearSent();
    RunPresenceTick();
    RunPresenceTick();
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|S|BRAVO", "Quelmarid|S|BRAVO"));
    for (const TFakeEndpoint::TSent &sent : Endpoint.Sent())
        EXPECT_EQ(sent.Port, 8290);
}

TEST_F(TIncoming, SilentPeerIsSweptOnlyWhenOlderThan2000ms)
{
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    ASSERT_TRUE(Listed("DELTA"));

    AdvanceTick(1500);
    RunPresenceTick();
    EXPECT_TRUE(Listed("DELTA"));
    AdvanceTick(500);   // exactly 2000 ms old
    RunPresenceTick();
    EXPECT_TRUE(Listed("DELTA"));
    AdvanceTick(1);
    RunPresenceTick();
    EXPECT_FALSE(Listed("DELTA"));
    EXPECT_EQ(Broadcasts().back(), "Quelmarid|S|BRAVO");
    // Sweeping takes the peer off the list but keeps its roster row with the last seen set to 0.
    // The next announcement uses that row again, so the table doesn't grow.
    EXPECT_THAT(Table(), ElementsAre(std::pair<std::string, std::uint32_t>("DELTA", 0)));

    // Heard again: listed again, in its old entry.
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    EXPECT_TRUE(Listed("DELTA"));
    EXPECT_EQ(Table().size(), 1u);
}

TEST_F(TIncoming, LeavingPeerIsRemovedAtOnceAndListedWhenHeardAgain)
{
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    // Far less than the 2000 ms of the sweep, and no tick runs, so only the X datagram can have
    // removed the peer.
    AdvanceTick(300);
    DeliverFrame("Quelmarid|X|DELTA", "10.0.0.4");
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -"));

    AdvanceTick(10);
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -", "DELTA"));
}

TEST_F(TIncoming, LocalNameNeverListedItsOtherCaseIs)
{
    DeliverFrame("Quelmarid|S|BRAVO", "10.0.0.2");
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -"));
    EXPECT_THAT(Table(), IsEmpty());

    // The local name is compared by exact case, so "bravo" is another host and is listed.
    DeliverFrame("Quelmarid|S|bravo", "10.0.0.9");
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -", "bravo"));

    // Must not take "bravo" off either, though the target list treats names that differ only in
    // case as one item.
    DeliverFrame("Quelmarid|X|BRAVO", "10.0.0.2");   // the local name: nothing
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -", "bravo"));
}

TEST_F(TIncoming, NamesDifferingInCaseShareOneListItem)
{
    DeliverFrame("Quelmarid|S|Delta", "10.0.0.4");
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.5");
    // The list keeps the spelling it heard first, while the roster holds a row for each spelling.
    EXPECT_THAT(TargetItems(), ElementsAre("- Public -", "Delta"));
    const auto table = Table();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].first, "Delta");
    EXPECT_EQ(table[1].first, "DELTA");
}

TEST_F(TIncoming, SweptSelectedPeerLeavesNoTargetForTheNextSend)
{
    DeliverFrame("Quelmarid|S|DELTA", "10.0.0.4");
    SelectTargets({"DELTA"});

    // One past the 2000 ms limit, so the next tick sweeps the selected peer and its selection goes
    // with it.
    AdvanceTick(2001);
    RunPresenceTick();
    ASSERT_FALSE(Listed("DELTA"));
    EXPECT_THAT(Targets()->selectedItems(), IsEmpty());

    TypeEntry("anyone?");
    // Clears away the announcement the tick just sent, so that anything found below comes from the
    // send itself.
    Endpoint.ClearSent();
    Window->LbSendClick();
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Text, "Please select the target...");
    EXPECT_EQ(Dialogs.Boxes[0].Caption, "Send Failed");
    EXPECT_EQ(Dialogs.Boxes[0].Icon, TMessageIcon::Error);
    // With its target gone the text must not go out at all, least of all to everyone.
    EXPECT_THAT(Endpoint.Sent(), IsEmpty());
}

} // namespace
} // namespace corvella::testing
