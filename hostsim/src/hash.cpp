/*
 * Host hash tables keyed by 32-bit integers. Entries are kept in insertion
 * order beside an index, so lookups stay O(1) at any size and the walk
 * (rewind, next) is deterministic: reports come out in the order objects
 * were met. The storage is hostsim's own, not host blocks.
 */
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "hs_internal.h"

namespace hostsim {
namespace {

struct Entry {
    uint32_t key;
    void* data;
};

// Open addressing over the entries: each slot holds an entry's position + 1
// (0: empty), the table at most half full. Lighter than a node per key: the
// library keeps one table entry per recorded object.
class KeyIndex {
public:
    // The first entry with the key, or npos.
    std::size_t find(uint32_t key, const std::vector<Entry>& entries) const {
        if (slots_.empty()) return npos;
        for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
            const uint32_t slot = slots_[at];
            if (slot == 0) return npos;
            if (entries[slot - 1].key == key) return slot - 1;
        }
    }

    // Notes that entries[position] is the first with its key (not yet noted).
    void add(std::size_t position, const std::vector<Entry>& entries) {
        if (2 * (count_ + 1) > slots_.size()) grow(entries);
        place(position, entries[position].key);
        ++count_;
    }

    // Room for the keys up front; a hint past a million keys is taken as
    // a million (the table grows past it as needed).
    void reserve(std::size_t keys) {
        std::size_t size = 16;
        while (size < 2 * keys && size < (std::size_t(1) << 21)) size *= 2;
        if (size > slots_.size() && count_ == 0) slots_.assign(size, 0);
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::size_t home(uint32_t key) const {
        return (key * 0x9E3779B1u) & (slots_.size() - 1);  // Fibonacci hashing: keys come in runs
    }

    void place(std::size_t position, uint32_t key) {
        std::size_t at = home(key);
        while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = static_cast<uint32_t>(position + 1);
    }

    void grow(const std::vector<Entry>& entries) {
        std::vector<uint32_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 16 : 2 * old.size(), 0);
        for (uint32_t slot : old) {
            if (slot != 0) place(slot - 1, entries[slot - 1].key);
        }
    }

    std::vector<uint32_t> slots_;
    std::size_t count_ = 0;
};

struct Table {
    std::vector<Entry> entries;  // insertion order
    KeyIndex index;              // key -> first entry with it
    std::size_t walk = 0;        // next entry of the walk
    bool unique = true;
    // Key tracking since mark_hash_table: entries before `marked` were there
    // at the mark; `found` holds the keys a find has answered since.
    bool tracking = false;
    std::size_t marked = 0;
    std::unordered_set<uint32_t> found;
};

// The tables alive now, so that a head holding a stale or never-set pointer
// is told apart from one of ours. Tables outlive hostsim::reset(): they are
// not host blocks and heads in static storage may still hold them.
std::unordered_set<const void*>& live_tables() {
    static std::unordered_set<const void*>* tables = new std::unordered_set<const void*>;
    return *tables;
}

// The table last found live: the next call most often names it again.
const void* last_live = nullptr;

bool is_live(const void* table) {
    if (table == last_live && table) return true;
    if (!table || live_tables().count(table) == 0) return false;
    last_live = table;
    return true;
}

void drop(HASH_HEAD* head) {
    if (head->table == last_live) last_live = nullptr;
    if (head->table && live_tables().erase(head->table) == 1) {
        delete static_cast<Table*>(head->table);
    }
    head->table = nullptr;
}

[[noreturn]] void bad_argument(const std::string& message) {
    ERROR_raise("hostsim", 0, bad_argument_code, message.c_str());
}

Table& live_table(const HASH_HEAD* head, const char* operation) {
    if (!head || !is_live(head->table)) {
        bad_argument(std::string(operation) + ": the table is not set up");
    }
    return *static_cast<Table*>(head->table);
}

}  // namespace
}  // namespace hostsim

using namespace hostsim;

// Any size hint works: the table grows. A table the head already holds is
// dropped first (its data stays the caller's). With unique 0 a key may be
// stored more than once; find answers the first.
void init_hash_table(HASH_HEAD* head, int size, int unique, int options) {
    HS_ENTER("init_hash_table");
    if (!head) bad_argument("init_hash_table: no table head");
    drop(head);
    Table* table = new Table;
    table->unique = unique != 0;
    if (size > 0) table->index.reserve(static_cast<std::size_t>(size));
    live_tables().insert(table);
    head->table = table;
    head->size_hint = size;
    head->flags[0] = unique;
    head->flags[1] = options;
}

void erase_hash_table(HASH_HEAD* head) {
    HS_ENTER("erase_hash_table");
    if (head) drop(head);
}

// Statuses: 0 done (inserted, found, next entry given), 1 refused duplicate,
// missing key or end of the walk. An entry inserted during a walk is visited
// by it, at the end. A head without a live table or an unknown operation
// raises a host error.
void hash_server(int operation, HASH_HEAD* head, int* /*hash_type*/, uint32_t* key, void** data,
                 int* status) {
    HS_ENTER("hash_server");
    if (!head || !is_live(head->table)) {
        bad_argument("hash_server: the table is not set up");
    }
    Table& table = *static_cast<Table*>(head->table);
    int result = 0;
    switch (operation) {
    case HASH_INSERT: {
        if (!key || !data) bad_argument("hash_server: insert needs a key and data");
        const std::size_t found = table.index.find(*key, table.entries);
        if (found != KeyIndex::npos && table.unique) {
            result = 1;
            break;
        }
        table.entries.push_back({*key, *data});
        if (found == KeyIndex::npos) table.index.add(table.entries.size() - 1, table.entries);
        break;
    }
    case HASH_FIND: {
        if (!key || !data) bad_argument("hash_server: find needs a key and data");
        const std::size_t found = table.index.find(*key, table.entries);
        if (found == KeyIndex::npos) {
            *data = nullptr;
            result = 1;
        } else {
            *data = table.entries[found].data;
            if (table.tracking) table.found.insert(*key);
        }
        break;
    }
    case HASH_REWIND: table.walk = 0; break;
    case HASH_NEXT:
        if (!data) bad_argument("hash_server: next needs data");
        if (table.walk < table.entries.size()) {
            const Entry& entry = table.entries[table.walk++];
            *data = entry.data;
            if (key) *key = entry.key;
        } else {
            *data = nullptr;
            result = 1;
        }
        break;
    default: bad_argument("hash_server: operation " + std::to_string(operation) + " is not known");
    }
    if (status) *status = result;
}

void hostsim::mark_hash_table(const HASH_HEAD* head) {
    Table& table = live_table(head, "mark_hash_table");
    table.tracking = true;
    table.marked = table.entries.size();
    table.found.clear();
}

HashTableChanges hostsim::hash_table_changes(const HASH_HEAD* head) {
    const Table& table = live_table(head, "hash_table_changes");
    HashTableChanges changes;
    changes.keys.reserve(table.entries.size());
    for (const Entry& entry : table.entries) changes.keys.push_back(entry.key);
    if (!table.tracking) return changes;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const uint32_t key = table.entries[i].key;
        if (i >= table.marked) {
            changes.inserted.push_back(key);
        } else if (table.found.count(key) == 0) {
            changes.not_looked_up.push_back(key);
        }
    }
    return changes;
}
