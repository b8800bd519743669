#pragma once

#include <functional>
#include <memory>

namespace corvella {

// Turns the signals that ask a program to end (SIGINT, SIGTERM, SIGHUP; on
// Windows the console's Ctrl+C, Ctrl+Break and close events) into one call
// of onStop on a thread of its own, where it may lock and post: the one
// way the window, the terminal program and the bridge take them. onStop
// runs whatever the program's own thread is doing, a modal box's loop
// included. While it exists the signals no longer end the process by
// default. One at a time per process: a second throws EPlatformError.
class TStopSignals final
{
public:
    explicit TStopSignals(std::function<void()> onStop);
    ~TStopSignals();   // gives the old actions back, joins its thread
    TStopSignals(const TStopSignals &) = delete;
    TStopSignals &operator=(const TStopSignals &) = delete;

private:
    struct TNative;
    std::unique_ptr<TNative> m_native;
};

} // namespace corvella
