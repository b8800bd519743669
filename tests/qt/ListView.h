#pragma once

// A view that only keeps a QListWidget in step with the roster's rows, as
// the window does.

#include "core/ChatView.h"

#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

namespace corvella::testing {

class TListView final : public IChatView
{
public:
    explicit TListView(QListWidget &list) : m_list(list) {}

    void AppendLines(const std::vector<TShownLine> &) override {}
    void InsertTarget(int row, const std::string &name, const std::string &) override
    {
        m_list.insertItem(row, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    void RemoveTarget(int row) override
    {
        const std::unique_ptr<QListWidgetItem> item(m_list.takeItem(row));
    }
    void RestoreWindow() override {}
    void Beep() override {}
    void PreferenceChanged(TPreference, bool) override {}

private:
    QListWidget &m_list;
};

} // namespace corvella::testing
