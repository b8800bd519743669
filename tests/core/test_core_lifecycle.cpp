// Start, preferences and close, against the core alone.

#include "CoreFixture.h"

#include "components/KelTimer.h"

#include <array>
#include <atomic>
#include <map>
#include <ostream>
#include <thread>

namespace corvella::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class TCoreLifecycle : public TCoreFixture
{
protected:
    // Left empty so that a test can fill the settings or make the endpoint fail before it starts
    // the core itself.
    void SetUp() override {}
};

TEST_F(TCoreLifecycle, StartBindsProbesStartsThePresenceTimerAndReportsEveryPreference)
{
    StartCore();
    ASSERT_TRUE(Started);
    EXPECT_TRUE(Core->Started());
    EXPECT_TRUE(Endpoint.Active);
    // ElementsAre also fails on a second frame, so the start sends exactly this one.
    EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|C|TEST|||"));
    EXPECT_EQ(Endpoint.Sent()[0].Port, 8290);
    EXPECT_TRUE(Core->PresenceTimer().Enabled());
    EXPECT_EQ(Core->LocalHostName(), "PC7");
    using P = TPreference;
    // The order counts as well as the values. With nothing stored, only Beep and Notify come up
    // on.
    EXPECT_THAT(View.Preferences,
                ElementsAre(TRecordingView::TPreferenceCall{P::AlwaysOnTop, false},
                            TRecordingView::TPreferenceCall{P::HideWhenMinimized, false},
                            TRecordingView::TPreferenceCall{P::Beep, true},
                            TRecordingView::TPreferenceCall{P::Activate, false},
                            TRecordingView::TPreferenceCall{P::Notify, true}));
}

TEST_F(TCoreLifecycle, StartFailureClosesTheEndpointAndDoesNothingElse)
{
    struct TRow { bool FailBind; bool PortTaken; TStartStatus Status; const char *Error; };
    // A failed bind is reported as PortTaken only when the endpoint says the port is taken. The
    // last row binds and then fails on its first broadcast.
    const TRow rows[] = {
        {true, true, TStartStatus::PortTaken, "fake: the port is taken"},
        {true, false, TStartStatus::Failed, "fake: cannot bind"},
        {false, false, TStartStatus::Failed, "fake: network is unreachable"},
    };
    for (const auto &[failBind, portTaken, status, error] : rows) {
        Endpoint.FailActivate = failBind;
        Endpoint.PortTaken = portTaken;
        // The opposite of failBind, so the third row gets past the activation and fails at the
        // frame after it.
        Endpoint.FailBroadcast = !failBind;
        MakeCore();
        // The rows share one endpoint, so the count is compared with its value just before this
        // Start, not with zero.
        const int deactivations = Endpoint.DeactivateCalls;
        const TStartResult started = Core->Start();
        EXPECT_FALSE(started);
        EXPECT_EQ(started.Status, status);
        EXPECT_EQ(started.Error, error);
        EXPECT_FALSE(Core->Started());
        EXPECT_GT(Endpoint.DeactivateCalls, deactivations);
        EXPECT_FALSE(Endpoint.Active);
        EXPECT_FALSE(Core->PresenceTimer().Enabled());
        // The settings are not even opened, so a failed start cannot touch what is stored.
        EXPECT_EQ(Settings.OpenCalls, 0);
        EXPECT_THAT(View.Preferences, IsEmpty());
        // Handed straight to the core, past the closed endpoint: a core that did not start must
        // log nothing.
        Core->HandleDatagramNow(SeptetPack("Quelmarid|M|1|ALPHA||hi"), kPeer);
        EXPECT_THAT(View.Log, IsEmpty());
        // Closing after a failed start reports no failure and writes nothing, so defaults never
        // replace the stored values.
        EXPECT_THAT(Core->Close(), IsEmpty());
        EXPECT_THAT(Settings.WriteOrder, IsEmpty());
    }
}

struct TLoadCase
{
    const char *Name;
    std::map<std::string, std::string> Stored;
    bool ReadOnly;
    // In the order AlwaysOnTop, HideWhenMinimized, Beep, Activate, Notify, which is also the order
    // of the reports to the view.
    std::array<bool, 5> Expected;
};

// The test framework finds this by argument-dependent lookup and prints the case's name instead of
// its raw bytes.
void PrintTo(const TLoadCase &c, std::ostream *os)
{
    *os << c.Name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class TCoreLoad : public TCoreLifecycle, public ::testing::WithParamInterface<TLoadCase>
{
};

// Values are read in a fixed order, and the first one missing or not an integer ends the reading;
// the rest keep their defaults. In NotAnIntegerEndsReading, "1" turns AlwaysOnTop on and "yes"
// stops there, so the stored Beep "0" and Activate "1" are ignored and the result is {true, false,
// true, false, true}.
TEST_P(TCoreLoad, PreferencesFollowTheStoredValuesUntilTheFirstBadOne)
{
    // Must come before StartCore, because the preferences are read during the start.
    Settings.Values = GetParam().Stored;
    Settings.ReadOnly = GetParam().ReadOnly;
    StartCore();
    const TPreferences &p = Core->Preferences();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<bool, 5>{p.AlwaysOnTop, p.HideWhenMinimized, p.Beep, p.Activate, p.Notify}),
              GetParam().Expected);
    // An ASSERT, because the loop below indexes five entries.
    ASSERT_EQ(View.Preferences.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(View.Preferences[i].On, GetParam().Expected[i]) << i;
    // A store that opened is closed once after reading. The read-only one gives nothing to read
    // and nothing to close.
    EXPECT_EQ(Settings.CloseCalls, GetParam().ReadOnly ? 0 : 1);
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());
}

// The defaults are {false, false, true, false, true}, so a stored value shows its effect only
// where it differs from them. Any integer but zero means on, as the "7" shows.
INSTANTIATE_TEST_SUITE_P(
    Core, TCoreLoad,
    ::testing::Values(
        TLoadCase{"NoKey", {}, false, {false, false, true, false, true}},
        TLoadCase{"BeepMissing", {{"Always On Top", "1"}, {"Hide When Minimized", "1"}, {"OMA Activate Form", "1"}},
                  false, {true, true, true, false, true}},
        TLoadCase{"AllOnSevenMeansOn",
                  {{"Always On Top", "7"}, {"Hide When Minimized", "1"}, {"OMA Beep", "1"}, {"OMA Activate Form", "1"}},
                  false, {true, true, true, true, true}},
        TLoadCase{"BeepOff", {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "0"}}, false,
                  {false, false, false, false, true}},
        TLoadCase{"NotAnIntegerEndsReading",
                  {{"Always On Top", "1"}, {"Hide When Minimized", "yes"}, {"OMA Beep", "0"}, {"OMA Activate Form", "1"}},
                  false, {true, false, true, false, true}},
        TLoadCase{"ReadOnlyStoreReadsNothing", {{"Always On Top", "1"}, {"OMA Beep", "0"}}, true,
                  {false, false, true, false, true}},
        // Settings kept before Notify keep theirs, and Notify comes up on.
        TLoadCase{"FourOlderValuesNotifyMissing",
                  {{"Always On Top", "1"}, {"Hide When Minimized", "1"}, {"OMA Beep", "0"}, {"OMA Activate Form", "1"}},
                  false, {true, true, false, true, true}},
        TLoadCase{"NotifyOff",
                  {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "1"}, {"OMA Activate Form", "0"},
                   {"OMA Notify", "0"}},
                  false, {false, false, true, false, false}},
        TLoadCase{"NotifyNotAnInteger",
                  {{"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "1"}, {"OMA Activate Form", "0"},
                   {"OMA Notify", "off"}},
                  false, {false, false, true, false, true}}),
    [](const auto &info) { return std::string(info.param.Name); });

// A user-interface entry of the core called from another thread stops a
// debug build at once, where it would otherwise race on the rows and the
// view unseen. (Release builds check nothing and run the call.)
TEST_F(TCoreLifecycle, UserInterfaceEntriesAssertTheirThreadInDebugBuilds)
{
    // The threadsafe style runs the test afresh in a new process instead of only forking, which
    // matters here because threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartCore();
    // Joined inside the statement, so the child process waits until the call has reached the
    // check.
    EXPECT_DEBUG_DEATH(std::thread([&] { Core->RefreshHost("ALPHA"); }).join(), "another thread");
    EXPECT_DEBUG_DEATH(std::thread([&] { Core->TogglePreference(TPreference::Beep); }).join(),
                       "another thread");
}

TEST_F(TCoreLifecycle, ToggleFlipsOnePreferenceAndTellsTheView)
{
    StartCore();
    // Drops the five reports of the start, leaving only those of the toggles.
    View.Preferences.clear();
    Core->TogglePreference(TPreference::Beep);
    Core->TogglePreference(TPreference::AlwaysOnTop);
    // The second toggle brings the value back to off, and the view hears of both changes.
    Core->TogglePreference(TPreference::AlwaysOnTop);
    EXPECT_FALSE(Core->Preferences().Beep);
    EXPECT_FALSE(Core->Preferences().AlwaysOnTop);
    EXPECT_THAT(View.Preferences, ElementsAre(TRecordingView::TPreferenceCall{TPreference::Beep, false},
                                              TRecordingView::TPreferenceCall{TPreference::AlwaysOnTop, true},
                                              TRecordingView::TPreferenceCall{TPreference::AlwaysOnTop, false}));
    EXPECT_THAT(Settings.WriteOrder, IsEmpty());   // stored only at close
}

struct TCloseCase
{
    const char *Name;
    bool FailSend;
    const char *FailWriteOf;   // nullptr: every write works
    // Each must occur somewhere in the joined failures. An empty list means Close must report
    // none.
    std::vector<std::string> FailureWords;
};

void PrintTo(const TCloseCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TCoreClose : public TCoreLifecycle, public ::testing::WithParamInterface<TCloseCase>
{
};

// Neither kind of failure ends the close. In BothFail the exit frame and "Always On Top" are lost,
// yet the four later values are still written.
TEST_P(TCoreClose, SendsTheExitFrameThenSavesEveryValueItCan)
{
    StartCore();
    // Beep and Notify go from on to off and Activate from off to on, so the stored values must be
    // 0, 0, 0, 1, 0 and cannot be mistaken for the defaults.
    Core->TogglePreference(TPreference::Beep);
    Core->TogglePreference(TPreference::Activate);
    Core->TogglePreference(TPreference::Notify);
    Endpoint.ClearSent();
    Endpoint.FailBroadcast = GetParam().FailSend;
    if (GetParam().FailWriteOf)
        Settings.FailWriteOf = std::string(GetParam().FailWriteOf);

    const std::vector<std::string> failures = Core->Close();

    if (GetParam().FailSend)
        EXPECT_THAT(Broadcasts(), IsEmpty());
    else
        EXPECT_THAT(Broadcasts(), ElementsAre("Quelmarid|X|PC7"));
    std::vector<std::string> written = {"Always On Top", "Hide When Minimized", "OMA Beep", "OMA Activate Form",
                                        "OMA Notify"};
    // The name in a case must be one of the five above, since erasing at end() is undefined.
    if (GetParam().FailWriteOf)
        written.erase(std::find(written.begin(), written.end(), GetParam().FailWriteOf));
    EXPECT_EQ(Settings.WriteOrder, written);
    const std::map<std::string, std::string> stored = {
        {"Always On Top", "0"}, {"Hide When Minimized", "0"}, {"OMA Beep", "0"}, {"OMA Activate Form", "1"},
        {"OMA Notify", "0"}};
    for (const std::string &name : written)
        EXPECT_EQ(Settings.Values[name], stored.at(name)) << name;
    // Holds after a failed write too: the settings do not stay open.
    EXPECT_FALSE(Settings.Open);
    std::string joined;
    for (const std::string &failure : failures)
        joined += failure + "\n";
    EXPECT_EQ(failures.empty(), GetParam().FailureWords.empty()) << joined;
    for (const std::string &word : GetParam().FailureWords)
        EXPECT_THAT(joined, HasSubstr(word));
    EXPECT_THAT(Core->Close(), IsEmpty()) << "closing twice does nothing more";
}

INSTANTIATE_TEST_SUITE_P(
    Core, TCoreClose,
    ::testing::Values(
        TCloseCase{"AllWorks", false, nullptr, {}},
        TCloseCase{"ExitFrameNotSent", true, nullptr,
                   {"The other copies could not be told that this one is leaving (fake: network is unreachable)."}},
        TCloseCase{"ValueNotWritten", false, "Hide When Minimized",
                   {"The setting \"Hide When Minimized\" could not be saved (fake: cannot write value)."}},
        TCloseCase{"BothFail", true, "Always On Top", {"leaving", "\"Always On Top\""}},
        TCloseCase{"NotifyNotWritten", false, "OMA Notify",
                   {"The setting \"OMA Notify\" could not be saved (fake: cannot write value)."}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TCoreLifecycle, NothingIsBroadcastAfterTheExitFrame)
{
    StartCore();
    Deliver("|S|ALPHA");
    EXPECT_THAT(Core->Close(), IsEmpty());
    EXPECT_FALSE(Core->PresenceTimer().Enabled());
    // Removes the exit frame, so an empty list below means that nothing followed it.
    Endpoint.ClearSent();
    Core->OnPresenceTick();   // a tick already on its way
    Tick.Advance(5000);
    const TSendResult late = Core->Send("late", {0});   // typed while the close box is open
    Core->OnPresenceTick();
    EXPECT_EQ(late.Status, TSendStatus::Failed);
    EXPECT_FALSE(late.Error.empty());
    // A refused message uses up no number.
    EXPECT_EQ(Core->MessageCounter(), 0u);
    EXPECT_THAT(Broadcasts(), IsEmpty());
    EXPECT_FALSE(Core->PresenceTimer().Enabled());
}

TEST_F(TCoreLifecycle, RealTimerAnnouncesUntilCloseAndNeverAfter)
{
    StartCore();
    Core->PresenceTimer().SetInterval(5);
    Deliver("|S|ALPHA");
    // The start's own frame is one of the three.
    ASSERT_TRUE(Ui.PumpUntil([&] { return Broadcasts().size() >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(Broadcasts().back(), "Quelmarid|S|PC7");
    Core->Close();
    // Ten intervals of 5 ms, time enough for a stray tick to show itself after the exit frame.
    Ui.PumpFor(std::chrono::milliseconds(50));
    const std::vector<std::string> frames = Broadcasts();
    EXPECT_EQ(frames.back(), "Quelmarid|X|PC7");
}

TEST_F(TCoreLifecycle, DestroyingSendsNothingAndReturnsWhileTheWorkerWaitsForASweep)
{
    StartCore();
    Deliver("|S|ALPHA");
    // Long enough for ALPHA to expire, so the next tick has a row to sweep.
    Tick.Advance(3000);
    Core->PresenceTimer().SetInterval(1);
    // The worker now waits in the sweep's hand-over for this thread, which never pumps.
    ASSERT_TRUE(Ui.PumpUntil([&] { return Ui.Pending() > 0 || View.Rows.size() == 1; }, std::chrono::seconds(10)));
    const std::size_t sent = Endpoint.SentCount();
    // Must release the waiting worker before joining it. This thread does not pump, so a plain
    // join would never return.
    Core.reset();
    EXPECT_LE(Endpoint.SentCount(), sent + 1);   // at most the tick that was under way
    EXPECT_FALSE(Endpoint.Active);
    Ui.Pump();   // what was posted finds the hand-over abandoned
}

// The window's place goes after the five preferences and comes back whole
// or not at all (an older key has none of it).
TEST_F(TCoreLifecycle, TheWindowsPlaceIsStoredAfterThePreferencesAndReadBackWhole)
{
    StartCore();
    EXPECT_FALSE(Core->StoredPlace());
    // The negative left edge, as on a monitor left of the main one, must survive being stored as
    // text.
    Core->SetWindowPlace({-1200, 40, 610, 330, true});
    EXPECT_THAT(Core->Close(), IsEmpty());
    EXPECT_THAT(Settings.WriteOrder,
                ElementsAre("Always On Top", "Hide When Minimized", "OMA Beep", "OMA Activate Form", "OMA Notify",
                            "Window Left", "Window Top", "Window Width", "Window Height", "Window Maximized"));
    EXPECT_EQ(Settings.Values["Window Left"], "-1200");
    EXPECT_EQ(Settings.Values["Window Maximized"], "1");

    const std::map<std::string, std::string> stored = Settings.Values;
    struct TRow { const char *Missing; bool Whole; };
    // A missing part drops the whole place. A missing "OMA Notify" ends only the reading of the
    // preferences, and the place still comes back.
    for (const TRow row : {TRow{nullptr, true}, TRow{"Window Height", false}, TRow{"Window Maximized", false},
                           TRow{"OMA Notify", true}}) {
        Core.reset();
        // Puts back all ten values, or the one erased for the previous row would stay missing.
        Settings.Values = stored;
        if (row.Missing)
            Settings.Values.erase(row.Missing);
        StartCore();
        if (row.Whole)
            EXPECT_EQ(Core->StoredPlace(), (TWindowPlace{-1200, 40, 610, 330, true})) << (row.Missing ? row.Missing : "");
        else
            EXPECT_FALSE(Core->StoredPlace()) << row.Missing;
    }
}

// Without SetWindowPlace only the five preferences are written, so no invented place is read at
// the next start.
TEST_F(TCoreLifecycle, NoPlaceGivenNoPlaceWritten)
{
    StartCore();
    EXPECT_THAT(Core->Close(), IsEmpty());
    EXPECT_EQ(Settings.WriteOrder.size(), 5u);
}

} // namespace
} // namespace corvella::testing
