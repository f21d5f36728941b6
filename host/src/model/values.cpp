// Typed values and the flat container store.
#include "model/values.h"

#include <algorithm>

namespace khost {

// Looks up and changes container entries by binary search in one vector kept sorted by key, with
// no key twice. Find, Set and Erase all depend on that order, and AssignEntries establishes it for
// a whole batch. Of the changes here, only Set reports to the journal, through Note.
const char* TypeName(const Value& v) {
    switch (v.index()) {
        case 0: return "bool";
        case 1: return "int32";
        default: return "float";
    }
}

namespace {
template <class Entries>
auto LowerBound(Entries& e, int32_t key) {
    return std::lower_bound(e.begin(), e.end(), key, [](const auto& p, int32_t k) { return p.first < k; });
}
}  // namespace

const Value* ContainerData::Find(int32_t key) const {
    auto it = LowerBound(entries_, key);
    return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

void ContainerData::Set(int32_t key, const Value& value) {
    auto it = LowerBound(entries_, key);
    if (it != entries_.end() && it->first == key) {
        it->second = value;
    } else {
        // The search result is also the place where the new key keeps the order. Inserting can
        // move the entries, so pointers from Find do not outlive it.
        entries_.insert(it, {key, value});
    }
    Note(key, value);
}

bool ContainerData::AssignEntries(std::vector<std::pair<int32_t, Value>> entries, int32_t* repeated) {
    // Sorting puts equal keys side by side for adjacent_find: 7, 3, 7 becomes 3, 7, 7 and
    // *repeated gets 7.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto twice = std::adjacent_find(entries.begin(), entries.end(),
                                          [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != entries.end()) {
        if (repeated) *repeated = twice->first;
        entries_.clear();
        return false;
    }
    entries_ = std::move(entries);
    return true;
}

bool ContainerData::Erase(int32_t key) {
    auto it = LowerBound(entries_, key);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

std::vector<const std::pair<int32_t, Value>*> ContainerData::EntriesInTextOrder() const {
    std::vector<std::pair<std::string, const std::pair<int32_t, Value>*>> keyed;
    keyed.reserve(entries_.size());
    for (const auto& entry : entries_) keyed.emplace_back(std::to_string(entry.first), &entry);
    // Text order is not numeric order: keys -1, 2, 10 come out as -1, 10, 2.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const std::pair<int32_t, Value>*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
}

}  // namespace khost
