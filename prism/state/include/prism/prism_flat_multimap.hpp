// A multimap over one vector that keeps its storage when cleared, so that a
// steady frame allocates nothing. Entries are appended; the first lookup after
// an insertion sorts them by key, equal keys staying in insertion order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Prism {

template <typename Key, typename Value>
class FlatMultimap {
public:
    struct Entry {
        Key first;
        Value second;
        std::uint64_t sequence;
    };
    using const_iterator = typename std::vector<Entry>::const_iterator;

    void emplace(const Key& key, const Value& value) {
        entries.push_back({key, value, nextSequence++});
        sorted = sorted && (entries.size() < 2 || !(key < entries[entries.size() - 2].first));
    }
    void insert(const std::pair<Key, Value>& entry) { emplace(entry.first, entry.second); }
    void clear() {
        entries.clear();
        nextSequence = 0;
        sorted = true;
    }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    std::size_t capacity() const { return entries.capacity(); }
    // Empties the map and gives its storage back.
    void release() {
        std::vector<Entry>().swap(entries);
        clear();
    }

    std::pair<const_iterator, const_iterator> equal_range(const Key& key) const {
        sort();
        auto lower = std::lower_bound(entries.begin(), entries.end(), key,
                                      [](const Entry& e, const Key& k) { return e.first < k; });
        auto upper = std::upper_bound(lower, entries.end(), key,
                                      [](const Key& k, const Entry& e) { return k < e.first; });
        return {const_iterator(lower), const_iterator(upper)};
    }
    std::size_t count(const Key& key) const {
        auto range = equal_range(key);
        return std::size_t(range.second - range.first);
    }
    const_iterator begin() const {
        sort();
        return entries.begin();
    }
    const_iterator end() const { return entries.end(); }

private:
    void sort() const {
        if (!sorted) {
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return a.first < b.first || (!(b.first < a.first) && a.sequence < b.sequence);
            });
            sorted = true;
        }
    }

    mutable std::vector<Entry> entries;
    mutable bool sorted = true;
    std::uint64_t nextSequence = 0;
};

}  // namespace Prism
