// Typed values and the host's container model. No format lives here: JSON
// forms of these are made at the edges (io/json_values.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace khost {

// One container entry: a boolean, a signed 32-bit integer or a 64-bit float.
using Value = std::variant<bool, int32_t, double>;

const char* TypeName(const Value& v);

// A write into a container, for tests that check the order of writes.
struct WriteRecord {
    int32_t key;
    Value value;
};

// Keyed values under 32-bit keys with an own id. A sorted flat store: reads
// are a binary search, writes of existing keys allocate nothing.
class ContainerData {
public:
    ContainerData() = default;
    explicit ContainerData(int32_t own_id) : own_id_(own_id) {}

    int32_t OwnId() const { return own_id_; }
    void SetOwnId(int32_t id) { own_id_ = id; }
    const Value* Find(int32_t key) const;
    void Set(int32_t key, const Value& value);
    // Replaces every entry with entries (own id and journal stay), sorting
    // them once: O(n log n) where n Set calls would be quadratic. False,
    // with the container left empty, when a key is given twice (*repeated
    // names it).
    bool AssignEntries(std::vector<std::pair<int32_t, Value>> entries, int32_t* repeated = nullptr);
    bool Erase(int32_t key);
    void Clear() { entries_.clear(); }
    // Replaces everything with a copy of other; not journalled, and the
    // journal starts afresh (writes after a copy are what a test looks at).
    void AssignFrom(const ContainerData& other) {
        own_id_ = other.own_id_;
        entries_ = other.entries_;
        journal_.clear();
    }
    std::size_t Size() const { return entries_.size(); }
    const std::vector<std::pair<int32_t, Value>>& Entries() const { return entries_; }
    // The entries in the order of their keys' decimal text, the order a JSON
    // object lists them in.
    std::vector<const std::pair<int32_t, Value>*> EntriesInTextOrder() const;

    // The write journal (off unless switched on).
    void SetJournal(bool on) {
        journal_on_ = on;
        journal_.clear();
    }
    const std::vector<WriteRecord>& Journal() const { return journal_; }
    void Note(int32_t key, const Value& v) {
        if (journal_on_) journal_.push_back({key, v});
    }

    bool operator==(const ContainerData& other) const {
        return own_id_ == other.own_id_ && entries_ == other.entries_;
    }

private:
    int32_t own_id_ = 0;
    std::vector<std::pair<int32_t, Value>> entries_;
    bool journal_on_ = false;
    std::vector<WriteRecord> journal_;
};

}  // namespace khost
