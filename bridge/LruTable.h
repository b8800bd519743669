#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvella::bridge {

// A table of at most Capacity entries by text key: lookups, insertions and
// the eviction of the least recently used entry in constant time, so that
// a flood of new keys costs as little per key as a known one. Not
// thread-safe.
template <typename TValue> class TLruTable
{
public:
    using TEntry = std::pair<std::string, TValue>;

    explicit TLruTable(std::size_t capacity) : m_capacity(capacity) { m_index.reserve(capacity); }

    // The entry of key, made the most recent; nullptr when there is none.
    TValue *Find(const std::string &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second);
        return &found->second->second;
    }
    // The entry of key, made the most recent; a new one (evicting the
    // least recently used when full) holding value when there was none.
    TValue &FindOrInsert(const std::string &key, const TValue &value)
    {
        if (TValue *found = Find(key))
            return *found;
        if (m_order.size() >= m_capacity && !m_order.empty()) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, value);
        m_index.emplace(key, m_order.begin());
        return m_order.front().second;
    }
    bool Erase(const std::string &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return false;
        m_order.erase(found->second);
        m_index.erase(found);
        return true;
    }
    void Clear()
    {
        m_order.clear();
        m_index.clear();
    }
    std::size_t Size() const { return m_order.size(); }
    // Most recent first; erase through EraseIf.
    const std::list<TEntry> &Entries() const { return m_order; }
    template <typename TPredicate> void EraseIf(TPredicate predicate)
    {
        for (auto it = m_order.begin(); it != m_order.end();) {
            if (predicate(*it)) {
                m_index.erase(it->first);
                it = m_order.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    const std::size_t m_capacity;
    std::list<TEntry> m_order;
    std::unordered_map<std::string, typename std::list<TEntry>::iterator> m_index;
};

} // namespace corvella::bridge
