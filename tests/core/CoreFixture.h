#pragma once

// The chat core on fakes: the tick moves only when a test moves it,
// datagrams arrive when a test delivers them, the user-interface thread is
// pumped by hand and the view records every call.

#include "components/KelTimer.h"
#include "core/ChatCore.h"
#include "fakes/Fakes.h"
#include "fakes/ManualPost.h"
#include "fakes/RecordingView.h"
#include "wire/Frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace corvella::testing {

inline constexpr const char *kPeer = "10.0.0.2";

class TCoreFixture : public ::testing::Test
{
protected:
    void SetUp() override { StartCore(); }

    void MakeCore()
    {
        Core = std::make_unique<TChatCore>(TChatServices{&Endpoint, &Tick, &Settings, &View, Ui.Fn()});
        // Ticks come only when a test runs one.
        Core->PresenceTimer().SetInterval(std::numeric_limits<std::uint32_t>::max());
    }
    void StartCore()
    {
        MakeCore();
        Started = static_cast<bool>(Core->Start());
    }

    // frameText without the magic word, from address, through the endpoint's
    // read handler as the listener would hand it over; then the
    // user-interface thread takes its turn.
    void Deliver(const std::string &frameText, const std::string &address = kPeer)
    {
        Endpoint.Deliver(SeptetPack(std::string(kMagicWord) + frameText), address);
        Ui.Pump();
    }
    void Chat(const std::string &number, const std::string &sender, const std::string &targets,
              const std::string &text, const std::string &address = kPeer)
    {
        Deliver("|M|" + number + '|' + sender + '|' + targets + '|' + text, address);
    }
    std::vector<std::string> Broadcasts() const { return Endpoint.SentFrames(); }

    TFakeEndpoint Endpoint;
    TFakeTick Tick;
    TFakeSettings Settings;
    TRecordingView View;
    TManualPost Ui;
    std::unique_ptr<TChatCore> Core;
    bool Started = false;
};

} // namespace corvella::testing
