// The errors the core and its read queue drop by design are counted where
// they are dropped and reach the debug log hook, so that a bug that shows
// only as a line that never appears can be seen.

#include "components/Faults.h"
#include "components/KelTimer.h"
#include "core/ChatCore.h"
#include "fakes/Fakes.h"
#include "fakes/ManualPost.h"
#include "fakes/RecordingView.h"
#include "platform/UiDatagramQueue.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvella::testing {
namespace {

// The view the core talks to, failing where a test asks it to.
class TFailingView final : public IChatView
{
public:
    void AppendLines(const std::vector<TShownLine> &lines) override { Inner.AppendLines(lines); }
    void InsertTarget(int row, const std::string &name, const std::string &address) override
    {
        Inner.InsertTarget(row, name, address);
    }
    void RemoveTarget(int row) override
    {
        if (FailRemove)
            throw std::runtime_error("the list is gone");
        Inner.RemoveTarget(row);
    }
    void RestoreWindow() override { Inner.RestoreWindow(); }
    void Beep() override
    {
        if (FailBeep)
            throw std::runtime_error("no sound");
        Inner.Beep();
    }
    void PreferenceChanged(TPreference preference, bool on) override
    {
        Inner.PreferenceChanged(preference, on);
    }

    TRecordingView Inner;
    bool FailBeep = false;
    bool FailRemove = false;
};

struct THooked
{
    TFaultSite Site;
    std::string What;
};
std::mutex gHookedMutex;
std::vector<THooked> gHooked;

void RecordFault(TFaultSite site, const char *what)
{
    const std::lock_guard lock(gHookedMutex);
    gHooked.push_back({site, what});
}

class TCoreFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            const std::lock_guard lock(gHookedMutex);
            gHooked.clear();
        }
        SetFaultHook(&RecordFault);
    }
    void TearDown() override { SetFaultHook(nullptr); }

    void StartCore()
    {
        Core = std::make_unique<TChatCore>(TChatServices{&Endpoint, &Tick, &Settings, &View, Ui.Fn()});
        Core->PresenceTimer().SetInterval(std::numeric_limits<std::uint32_t>::max());
        ASSERT_TRUE(Core->Start());
    }
    void ForgetHooked()
    {
        const std::lock_guard lock(gHookedMutex);
        gHooked.clear();
    }
    void Deliver(const std::string &frameText)
    {
        Endpoint.Deliver(SeptetPack(std::string(kMagicWord) + frameText), "10.0.0.2");
        Ui.Pump();
    }
    std::vector<THooked> Hooked() const
    {
        const std::lock_guard lock(gHookedMutex);
        return gHooked;
    }

    TFakeEndpoint Endpoint;
    TFakeTick Tick;
    TFakeSettings Settings;
    TFailingView View;
    TManualPost Ui;
    std::unique_ptr<TChatCore> Core;
};

TEST_F(TCoreFaults, AFailingDatagramIsCountedAndTheNextOneIsShown)
{
    StartCore();
    ForgetHooked();   // a missing stored value ends the reading too
    const std::uint64_t before = FaultCount(TFaultSite::Datagram);
    View.FailBeep = true;
    Deliver("|M|1|ALPHA||first");
    EXPECT_EQ(FaultCount(TFaultSite::Datagram), before + 1);
    ASSERT_EQ(Hooked().size(), 1u);
    EXPECT_EQ(Hooked()[0].Site, TFaultSite::Datagram);
    EXPECT_EQ(Hooked()[0].What, "no sound");
    View.FailBeep = false;
    Deliver("|M|2|ALPHA||second");
    EXPECT_EQ(View.Inner.Log, (std::vector<std::string>{"ALPHA: first", "ALPHA: second"}));
    EXPECT_EQ(FaultCount(TFaultSite::Datagram), before + 1);
}

TEST_F(TCoreFaults, AnUnreadableStoredValueIsCountedAndEndsTheReading)
{
    Settings.KeyExists = true;
    Settings.Values = {{"Always On Top", "1"}, {"Hide When Minimized", "yes"}, {"OMA Beep", "1"},
                       {"Window Left", "10"}, {"Window Top", "20"}, {"Window Width", "600"},
                       {"Window Height", "380"}, {"Window Maximized", "0"}};
    const std::uint64_t before = FaultCount(TFaultSite::StoredValue);
    StartCore();
    EXPECT_EQ(FaultCount(TFaultSite::StoredValue), before + 1);
    ASSERT_EQ(Hooked().size(), 1u);
    EXPECT_EQ(Hooked()[0].Site, TFaultSite::StoredValue);
    EXPECT_TRUE(Core->Preferences().AlwaysOnTop);
    EXPECT_FALSE(Core->Preferences().HideWhenMinimized);
}

TEST_F(TCoreFaults, APlaceNotStoredWholeIsCountedAndTheDefaultTaken)
{
    Settings.KeyExists = true;
    Settings.Values = {{"Window Left", "10"}, {"Window Top", "20"}};
    const std::uint64_t before = FaultCount(TFaultSite::StoredPlace);
    StartCore();
    EXPECT_EQ(FaultCount(TFaultSite::StoredPlace), before + 1);
    EXPECT_FALSE(Core->StoredPlace().has_value());
}

TEST_F(TCoreFaults, AFailingSweepIsCounted)
{
    StartCore();
    Deliver("|S|ALPHA");
    Tick.Advance(2001);
    View.FailRemove = true;
    const std::uint64_t before = FaultCount(TFaultSite::Sweep);
    Core->OnPresenceTick();   // on the user-interface thread the hand-over runs at once
    Ui.Pump();
    EXPECT_EQ(FaultCount(TFaultSite::Sweep), before + 1);
    const std::vector<THooked> hooked = Hooked();
    ASSERT_FALSE(hooked.empty());
    EXPECT_EQ(hooked.back().Site, TFaultSite::Sweep);
    EXPECT_EQ(hooked.back().What, "the list is gone");
}

// The read queue's own two sites: a turn's handler and a call after the
// queued datagrams, each of which ends only itself.
TEST_F(TCoreFaults, TheReadQueueCountsAFailingTurnAndAFailingCall)
{
    int turns = 0;
    TUiDatagramQueue queue(
        Ui.Fn(),
        [&](const std::vector<TDatagram> &) {
            if (turns++ == 0)
                throw 7;
        },
        1 << 20, 16);
    const std::uint64_t turnsBefore = FaultCount(TFaultSite::QueueTurn);
    const std::uint64_t callsBefore = FaultCount(TFaultSite::QueueCall);
    std::thread([&] { queue.Push({TDatagram("a", "10.0.0.2")}); }).join();
    Ui.Pump();
    std::thread([&] { queue.Push({TDatagram("b", "10.0.0.2")}); }).join();
    queue.PostAfterQueued([] { throw std::logic_error("call failed"); });
    Ui.Pump();
    EXPECT_EQ(turns, 2);
    EXPECT_EQ(FaultCount(TFaultSite::QueueTurn), turnsBefore + 1);
    EXPECT_EQ(FaultCount(TFaultSite::QueueCall), callsBefore + 1);
    const std::vector<THooked> hooked = Hooked();
    ASSERT_EQ(hooked.size(), 2u);
    EXPECT_EQ(hooked[0].What, "an exception of unknown type");
    EXPECT_EQ(hooked[1].What, "call failed");
}

} // namespace
} // namespace corvella::testing
