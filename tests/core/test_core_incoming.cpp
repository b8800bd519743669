// Incoming datagrams and presence, against the core alone: what it shows,
// lists, sweeps, restores and beeps for each datagram, and what it tells
// the view in one call per turn.

#include "CoreFixture.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <tuple>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TCoreIncoming : public TCoreFixture
{
protected:
    void SetUp() override { StartOn("BRAVO"); }
    void StartOn(const std::string &host)
    {
        Endpoint.HostName = host;
        StartCore();
        ASSERT_TRUE(Started);
    }
};

// --- Addressing: the same datagram on copies named ALPHA, BRAVO, CHARLIE

const std::array<std::string, 3> kHosts{"ALPHA", "BRAVO", "CHARLIE"};

struct TAddressingCase
{
    const char *Name;
    std::string Targets;
    std::string Sender;
    std::array<std::optional<std::string>, 3> Shown;   // on ALPHA, BRAVO, CHARLIE
};

void PrintTo(const TAddressingCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreAddressing : public TCoreIncoming,
                        public ::testing::WithParamInterface<std::tuple<TAddressingCase, std::size_t>>
{
protected:
    void SetUp() override { StartOn(kHosts[std::get<1>(GetParam())]); }
};

TEST_P(TCoreAddressing, ShowsTheLineExactlyWhereItIsAddressed)
{
    const auto &[c, host] = GetParam();
    Chat("0", c.Sender, c.Targets, "hi", "10.0.0.1");
    if (c.Shown[host])
        EXPECT_THAT(View.Log, ElementsAre(*c.Shown[host]));
    else
        EXPECT_THAT(View.Log, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Core, TCoreAddressing,
    ::testing::Combine(
        ::testing::Values(
            TAddressingCase{"Public", "", "ALPHA", {"ALPHA: hi", "ALPHA: hi", "ALPHA: hi"}},
            TAddressingCase{"PrivateOnTargetAndSender", " BRAVO ", "ALPHA",
                            {"~ALPHA: hi", "~ALPHA: hi", std::nullopt}},
            TAddressingCase{"TargetCaseMatters", " bravo ", "ALPHA", {"~ALPHA: hi", std::nullopt, std::nullopt}},
            TAddressingCase{"TwoTargets", " BRAVO CHARLIE ", "ALPHA", {"~ALPHA: hi", "~ALPHA: hi", "~ALPHA: hi"}},
            TAddressingCase{"LongerNameIsNotTheTarget", " BRAVO2 ", "ALPHA",
                            {"~ALPHA: hi", std::nullopt, std::nullopt}},
            TAddressingCase{"TargetNeedsBothSpaces", "BRAVO", "ALPHA", {"~ALPHA: hi", std::nullopt, std::nullopt}},
            TAddressingCase{"FromAnotherHostToOne", " CHARLIE ", "DELTA", {std::nullopt, std::nullopt, "~DELTA: hi"}}),
        ::testing::Range<std::size_t>(0, kHosts.size())),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).Name) + "_On" + kHosts[std::get<1>(info.param)];
    });

// --- Duplicates: keyed on number and address of the last shown line

struct TDuplicateCase
{
    const char *Name;
    std::vector<std::tuple<std::string, std::string, std::string>> Lines;   // number, sender, address
    std::size_t Shown;
};

void PrintTo(const TDuplicateCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreDuplicates : public TCoreIncoming, public ::testing::WithParamInterface<TDuplicateCase>
{
};

TEST_P(TCoreDuplicates, ComparesWithTheLastShownLine)
{
    for (const auto &[number, sender, address] : GetParam().Lines)
        Chat(number, sender, "", "x", address);
    EXPECT_EQ(View.Log.size(), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Core, TCoreDuplicates,
    ::testing::Values(
        TDuplicateCase{"SameDatagramTwiceShownOnce", {{"5", "ALPHA", "10.0.0.1"}, {"5", "ALPHA", "10.0.0.1"}}, 1},
        TDuplicateCase{"SameNumberFromAnotherAddressShown",
                       {{"5", "ALPHA", "10.0.0.1"}, {"5", "ALPHA", "10.0.0.3"}}, 2},
        TDuplicateCase{"RestartedSenderFirstLineDropped", {{"0", "ALPHA", "10.0.0.1"}, {"0", "ALPHA", "10.0.0.1"}}, 1},
        TDuplicateCase{"RestartedSenderAfterAnotherLineShown",
                       {{"0", "ALPHA", "10.0.0.1"}, {"0", "CHARLIE", "10.0.0.3"}, {"0", "ALPHA", "10.0.0.1"}}, 3},
        TDuplicateCase{"KeyedOnAddressNotOnName", {{"5", "ALPHA", "10.0.0.1"}, {"5", "CHARLIE", "10.0.0.1"}}, 1},
        TDuplicateCase{"NumbersComparedAsValues", {{"16", "ALPHA", "10.0.0.1"}, {"$10", "ALPHA", "10.0.0.1"}}, 1}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TCoreIncoming, EachShownLineComesWithItsParts)
{
    // A sender whose name holds ": " and a text that looks like a line:
    // the parts are the frame's own fields, never a split of the line.
    Chat("7", "PC: 1", " BRAVO ", "say \"hi\"\\\t|x", "10.0.0.7");
    Chat("8", "ALPHA", "", "ALPHA: fake", "10.0.0.8");
    ASSERT_EQ(View.Shown.size(), 2u);
    const auto parts = [](const TShownLine &l) {
        return std::tuple(l.Line, l.Sender, l.Address, l.Private, l.Text);
    };
    EXPECT_EQ(parts(View.Shown[0]),
              std::tuple("~PC: 1: say \"hi\"\\\t|x", "PC: 1", "10.0.0.7", true, "say \"hi\"\\\t|x"));
    EXPECT_EQ(parts(View.Shown[1]), std::tuple("ALPHA: ALPHA: fake", "ALPHA", "10.0.0.8", false, "ALPHA: fake"));
}

// What a program reading the terminal's records needs: whom a private line
// went to, and where each listed host was heard from.
TEST_F(TCoreIncoming, PrivateLinesNameTheirTargetsAndListedHostsTheirAddress)
{
    Chat("1", "ALPHA", " CHARLIE BRAVO  DELTA ", "to three", "10.0.0.1");
    Chat("2", "ALPHA", "", "public", "10.0.0.1");
    Chat("3", "ECHO", " BRAVO ", "to one", "10.0.0.5");
    ASSERT_EQ(View.Shown.size(), 3u);
    EXPECT_EQ(View.Shown[0].Targets, (std::vector<std::string>{"CHARLIE", "BRAVO", "DELTA"}));
    EXPECT_EQ(View.Shown[1].Targets, std::vector<std::string>{});
    EXPECT_EQ(View.Shown[2].Targets, std::vector<std::string>{"BRAVO"});

    Deliver("|S|FOXTROT", "10.0.0.6");
    EXPECT_EQ(View.Rows, (std::vector<std::string>{"- Public -", "ALPHA", "ECHO", "FOXTROT"}));
    EXPECT_EQ(View.Addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.5", "10.0.0.6"}));
    // A host that went and comes back from elsewhere is listed with its new address.
    Deliver("|X|ECHO", "10.0.0.5");
    Deliver("|S|ECHO", "10.0.0.9");
    EXPECT_EQ(View.Addresses.back(), "10.0.0.9");
}

TEST_F(TCoreIncoming, RefusedNumberFieldsAndForeignDatagramsLeaveNoTrace)
{
    const std::vector<std::string> payloads = {
        "", std::string(1, '\0'), SeptetPack("quelmarid|M|0|ALPHA||hi"), SeptetPack("Quelmarid2|S|ALPHA"),
        SeptetPack("Quelmarid"), SeptetPack("Quelmarid|Q|0|ALPHA||hi"), SeptetPack("Quelmarid|m|0|ALPHA||hi"),
        SeptetPack("Quelmarid|C|TEST|||"), SeptetPack("Quelmarid|M|abc|ALPHA||hi"),
        SeptetPack("Quelmarid|M|2147483648|ALPHA||hi"), SeptetPack("Quelmarid|M|7 |ALPHA||hi")};
    for (const std::string &payload : payloads)
        Endpoint.Deliver(payload, kPeer);
    Ui.Pump();
    EXPECT_THAT(View.Log, IsEmpty());
    EXPECT_THAT(View.Appends, IsEmpty());
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
    EXPECT_EQ(View.Restores, 0);
    EXPECT_EQ(View.Beeps, 0);
}

TEST_F(TCoreIncoming, RestoreCommandAndActivateOnArrivalAskTheViewToRestore)
{
    Deliver("|C|RESTORE|||");
    EXPECT_EQ(View.Restores, 1);
    Chat("1", "ALPHA", "", "quiet");
    EXPECT_EQ(View.Restores, 1);
    Core->TogglePreference(TPreference::Activate);
    Chat("2", "ALPHA", "", "raise");
    Chat("2", "ALPHA", "", "raise");   // the duplicate shows nothing and restores nothing
    EXPECT_EQ(View.Restores, 2);
}

TEST_F(TCoreIncoming, BeepsOncePerShownLineWhileBeepIsOn)
{
    Chat("1", "ALPHA", "", "one");
    Chat("1", "ALPHA", "", "one");
    EXPECT_EQ(View.Beeps, 1);
    Core->TogglePreference(TPreference::Beep);
    Chat("2", "ALPHA", "", "two");
    EXPECT_EQ(View.Beeps, 1);
}

TEST_F(TCoreIncoming, ATurnReachesTheViewInOneCallAndALineAloneInOne)
{
    Endpoint.DeliverBurst({{SeptetPack("Quelmarid|M|1|ALPHA||one"), "10.0.0.1"},
                           {SeptetPack("Quelmarid|S|CHARLIE"), "10.0.0.3"},
                           {SeptetPack("Quelmarid|M|1|ALPHA||one"), "10.0.0.1"},
                           {SeptetPack("Quelmarid|M|2|ALPHA| BRAVO |two\r"), "10.0.0.1"}});
    Ui.Pump();
    ASSERT_EQ(View.Appends.size(), 1u);
    EXPECT_THAT(View.Appends[0], ElementsAre("ALPHA: one", "~ALPHA: two\r"));
    Core->HandleDatagramNow(SeptetPack("Quelmarid|M|3|ALPHA||three"), "10.0.0.1");
    ASSERT_EQ(View.Appends.size(), 2u);
    EXPECT_THAT(View.Appends[1], ElementsAre("ALPHA: three"));
}

TEST_F(TCoreIncoming, DatagramsFromAnotherThreadArriveThroughThePostedTurn)
{
    std::thread listener([&] {
        Endpoint.DeliverBurst({{SeptetPack("Quelmarid|M|1|ALPHA||one"), "10.0.0.1"},
                               {SeptetPack("Quelmarid|M|2|ALPHA||two"), "10.0.0.1"}});
    });
    listener.join();
    EXPECT_THAT(View.Log, IsEmpty());   // nothing runs until the user-interface thread takes its turn
    EXPECT_GE(Ui.Pending(), 1u);
    Ui.Pump();
    EXPECT_THAT(View.Log, ElementsAre("ALPHA: one", "ALPHA: two"));
    EXPECT_EQ(View.Appends.size(), 1u);
}

TEST_F(TCoreIncoming, OwnPresenceFrameNeverWakesTheUserInterfaceThread)
{
    // Where the system can, it never even wakes the listener.
    EXPECT_EQ(Endpoint.Ignored, PresenceFrame("BRAVO"));
    std::thread listener([&] { Endpoint.Deliver(PresenceFrame("BRAVO"), "10.0.0.2"); });
    listener.join();
    EXPECT_EQ(Ui.Pending(), 0u);
    std::thread mixed([&] {
        Endpoint.DeliverBurst({{PresenceFrame("BRAVO"), "10.0.0.2"}, {PresenceFrame("ALPHA"), "10.0.0.1"}});
    });
    mixed.join();
    Ui.Pump();
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "ALPHA"));
}

TEST_F(TCoreIncoming, ShownLinesAndPresenceListTheirSenderInCaseInsensitiveOrder)
{
    Deliver("|S|charlie");
    Chat("1", "alpha", "", "hi");
    Deliver("|S|Delta");
    Deliver("|S|ALPHA");    // shares alpha's row
    Deliver("|S|BRAVO");    // the local host: never listed
    Deliver("|S|bravo");    // its other case is
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "alpha", "bravo", "charlie", "Delta"));
    EXPECT_EQ(View.Rows, Core->Roster().Rows());
    Chat("2", "ECHO", " CHARLIE ", "not for us");
    EXPECT_EQ(Core->Roster().FindInList("ECHO"), -1);
}

TEST_F(TCoreIncoming, PresenceTickAnnouncesAndSweepsOnlyPeersOlderThan2000ms)
{
    Deliver("|S|ALPHA");
    Endpoint.ClearSent();
    Tick.Advance(2000);
    Core->OnPresenceTick();
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|S|BRAVO"));
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "ALPHA"));
    Tick.Advance(1);
    Core->OnPresenceTick();
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
    Deliver("|S|ALPHA");
    Deliver("|X|ALPHA");
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
    Deliver("|X|BRAVO");   // the local host's own exit changes nothing
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
}

TEST_F(TCoreIncoming, SweepFromTheWorkerRunsOnTheUserInterfaceThread)
{
    Deliver("|S|ALPHA");
    Tick.Advance(2001);
    std::thread worker([&] { Core->OnPresenceTick(); });
    ASSERT_TRUE(Ui.PumpUntil([&] { return View.Rows.size() == 1; }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
}

// What the listener hands to the user-interface thread, with ALPHA listed:
// only what changes a row, the log or the window wakes it.
struct TWakeCase
{
    const char *Name;
    std::string Frame;   // without the magic word
    bool Wakes;
};

void PrintTo(const TWakeCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreWakes : public TCoreIncoming, public ::testing::WithParamInterface<TWakeCase>
{
};

TEST_P(TCoreWakes, OnlyWhatTheWindowMustShowWakesIt)
{
    Deliver("|S|ALPHA");
    const std::uint32_t heard = Tick.Now();
    Tick.Advance(700);
    std::thread([&] { Endpoint.Deliver(SeptetPack("Quelmarid" + GetParam().Frame), "10.0.0.1"); }).join();
    EXPECT_EQ(Ui.Pending() > 0, GetParam().Wakes);
    Ui.Pump();
    if (GetParam().Frame == "|S|ALPHA") {
        ASSERT_EQ(Core->Roster().Table().size(), 1u);
        EXPECT_EQ(Core->Roster().Table()[0].LastSeen, heard + 700);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TCoreWakes,
    ::testing::Values(TWakeCase{"AnnouncementOfAListedHost", "|S|ALPHA", false},
                      TWakeCase{"AnnouncementCarryingTheLocalName", "|S|BRAVO", false},
                      TWakeCase{"AnnouncementOfANewHost", "|S|ECHO", true},
                      TWakeCase{"AnotherCaseOfAListedName", "|S|alpha", true},
                      TWakeCase{"ExitFrame", "|X|ALPHA", true},
                      TWakeCase{"ChatLine", "|M|1|ALPHA||hi", true},
                      TWakeCase{"RestoreCommand", "|C|RESTORE", true},
                      TWakeCase{"OtherCommand", "|C|TEST|||", false},
                      TWakeCase{"OtherKind", "|Q|ALPHA", false}));

TEST_F(TCoreIncoming, ForeignDatagramsNeverWakeTheUserInterfaceThread)
{
    std::thread([&] {
        Endpoint.DeliverBurst({{"", "10.0.0.1"}, {SeptetPack("Elsewhere|S|ALPHA"), "10.0.0.1"}});
    }).join();
    EXPECT_EQ(Ui.Pending(), 0u);
}

// Announcements moved on the listener never overtake what waits before
// them: the order of a burst is the order of its effects.
TEST_F(TCoreIncoming, AnAnnouncementAfterAnExitFrameListsTheHostAgain)
{
    Deliver("|S|ALPHA");
    std::thread([&] {
        Endpoint.DeliverBurst({{SeptetPack("Quelmarid|X|ALPHA"), "10.0.0.1"},
                               {SeptetPack("Quelmarid|S|ALPHA"), "10.0.0.1"}});
    }).join();
    Ui.Pump();
    EXPECT_THAT(View.Removed, ElementsAre("ALPHA"));
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "ALPHA"));
    std::thread([&] {
        Endpoint.DeliverBurst({{SeptetPack("Quelmarid|S|ALPHA"), "10.0.0.1"},
                               {SeptetPack("Quelmarid|X|ALPHA"), "10.0.0.1"}});
    }).join();
    Ui.Pump();
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
}

TEST_F(TCoreIncoming, ATickWithNothingDueNeverWakesTheUserInterfaceThread)
{
    Deliver("|S|ALPHA");
    Tick.Advance(2000);
    std::thread([&] { Core->OnPresenceTick(); }).join();   // would hang in the hand-over if it waited
    EXPECT_EQ(Ui.Pending(), 0u);
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "ALPHA"));
}

// The window stalls (nothing is pumped) from tick 0 to 3600 while the
// listener goes on receiving and two presence ticks fall due. ALPHA
// announces itself every 1500 ms or so; DELTA's chat line wakes the window
// and the announcement after it waits behind it in the read queue;
// CHARLIE is really silent. Ticks are relative to the first announcements.
TEST_F(TCoreIncoming, AnnouncementsReceivedDuringAStallKeepTheirHostsAndTheSilentOneGoes)
{
    const std::uint32_t start = Tick.Now();
    const auto at = [&](std::uint32_t ms) { Tick.Ticks = start + ms; };
    const auto fromListener = [&](const std::function<void()> &receive) { std::thread(receive).join(); };
    Deliver("|S|ALPHA");
    Deliver("|S|CHARLIE");

    at(1400);
    std::thread firstTick([&] {
        Core->OnPresenceTick();
        Ui.Post([] {});   // seen as pending whether or not the tick handed a sweep over
    });
    ASSERT_TRUE(Ui.WaitForPending(1, std::chrono::seconds(10)));
    at(1500);
    fromListener([&] { Endpoint.Deliver(PresenceFrame("ALPHA"), "10.0.0.1"); });
    at(2100);
    const std::size_t pending = Ui.Pending();
    std::thread secondTick([&] { Core->OnPresenceTick(); });   // CHARLIE is due: a sweep waits
    ASSERT_TRUE(Ui.WaitForPending(pending + 1, std::chrono::seconds(10)));
    at(2200);
    fromListener([&] { Endpoint.Deliver(SeptetPack("Quelmarid|M|1|DELTA||hi"), "10.0.0.4"); });
    at(2900);
    fromListener([&] { Endpoint.Deliver(PresenceFrame("ALPHA"), "10.0.0.1"); });

    at(3600);
    Ui.Pump();
    firstTick.join();
    secondTick.join();
    Ui.Pump();
    EXPECT_THAT(View.Removed, ElementsAre("CHARLIE"));
    EXPECT_THAT(View.Rows, ElementsAre("- Public -", "ALPHA", "DELTA"));
    EXPECT_THAT(View.Log, ElementsAre("DELTA: hi"));

    // Ages count from arrival: DELTA was heard at 2200, ALPHA last at 2900.
    at(4200);
    Core->OnPresenceTick();
    EXPECT_THAT(View.Removed, ElementsAre("CHARLIE"));
    at(4201);
    Core->OnPresenceTick();
    EXPECT_THAT(View.Removed, ElementsAre("CHARLIE", "DELTA"));
    at(4901);
    Core->OnPresenceTick();
    EXPECT_THAT(View.Rows, ElementsAre("- Public -"));
}

// A sweep amid a backlog runs in a call of its own and handles none of it:
// the backlog goes on in bounded turns, with input let in between them.
TEST_F(TCoreIncoming, ASweepAmidABacklogLeavesTheBacklogToItsTurns)
{
    constexpr int kBacklog = 5000;
    const std::uint32_t start = Tick.Now();
    Deliver("|S|CHARLIE");
    Tick.Ticks = start + 2100;
    std::thread worker([&] { Core->OnPresenceTick(); });   // CHARLIE is due: a sweep waits
    ASSERT_TRUE(Ui.WaitForPending(1, std::chrono::seconds(10)));
    std::thread([&] {
        for (int i = 1; i <= kBacklog; ++i)
            Endpoint.Deliver(SeptetPack("Quelmarid|M|" + std::to_string(i) + "|DELTA||line"), "10.0.0.4");
    }).join();

    std::size_t mostLinesInOneCall = 0;
    std::optional<std::size_t> linesAtTheSweep;
    while (true) {
        const std::size_t before = View.Log.size();
        if (!Ui.RunOne())
            break;
        mostLinesInOneCall = std::max(mostLinesInOneCall, View.Log.size() - before);
        if (!linesAtTheSweep && !View.Removed.empty())
            linesAtTheSweep = View.Log.size();
    }
    worker.join();
    EXPECT_THAT(View.Removed, ElementsAre("CHARLIE"));
    EXPECT_EQ(linesAtTheSweep, 0u);
    EXPECT_EQ(View.Log.size(), static_cast<std::size_t>(kBacklog));
    EXPECT_LT(mostLinesInOneCall, static_cast<std::size_t>(kBacklog / 2));
}

TEST_F(TCoreIncoming, NoPeerListedMeansTheTickNeverWakesTheUserInterfaceThread)
{
    std::thread worker([&] { Core->OnPresenceTick(); });
    worker.join();   // would hang in the hand-over if it waited for this thread
    EXPECT_EQ(Ui.Pending(), 0u);
}

} // namespace
} // namespace corvella::testing
