#pragma once

// A view that records every call of the core and keeps the target rows the
// way a list widget would.

#include "core/ChatView.h"

#include <string>
#include <vector>

namespace corvella::testing {

class TRecordingView final : public IChatView
{
public:
    void AppendLines(const std::vector<TShownLine> &lines) override
    {
        std::vector<std::string> texts;
        for (const TShownLine &line : lines)
            texts.push_back(line.Line);
        Appends.push_back(texts);
        Log.insert(Log.end(), texts.begin(), texts.end());
        Shown.insert(Shown.end(), lines.begin(), lines.end());
    }
    void InsertTarget(int row, const std::string &name, const std::string &address) override
    {
        Rows.insert(Rows.begin() + row, name);
        Addresses.push_back(address);
    }
    void RemoveTarget(int row) override
    {
        Removed.push_back(Rows[static_cast<std::size_t>(row)]);
        Rows.erase(Rows.begin() + row);
    }
    void RestoreWindow() override { ++Restores; }
    void Beep() override { ++Beeps; }
    void PreferenceChanged(TPreference preference, bool on) override
    {
        Preferences.push_back({preference, on});
    }

    struct TPreferenceCall
    {
        TPreference Preference;
        bool On;
        bool operator==(const TPreferenceCall &) const = default;
    };

    std::vector<std::vector<std::string>> Appends;   // one entry per call
    std::vector<std::string> Log;                    // every line, in order
    std::vector<TShownLine> Shown;                   // the same with their parts
    std::vector<std::string> Rows{"- Public -"};
    std::vector<std::string> Removed;                // every removed row's name, in order
    std::vector<std::string> Addresses;              // every inserted row's address, in order
    int Restores = 0;
    int Beeps = 0;
    std::vector<TPreferenceCall> Preferences;
};

} // namespace corvella::testing
