/*
 * A map from nonzero tags to small values, in one flat array: the model and
 * the part file reader keep one entry per object of a part (hundreds of
 * thousands on a big one), where a node-based map would cost an allocation
 * and a cache miss each. Tag 0, which no object has, marks a free slot.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/host.h"

namespace hostsim::internal {

template <class V>
class TagMap {
public:
    // Room for n entries without growing.
    void reserve(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        if (capacity > m_slots.size()) rehash(capacity);
    }
    std::size_t size() const { return m_size; }

    // The entry of tag (nonzero), added with value when there was none; true
    // when it was added.
    std::pair<V*, bool> emplace(tag_t tag, const V& value) {
        if (2 * (m_size + 1) > m_slots.size()) rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
        Slot& slot = m_slots[place(tag)];
        if (slot.tag == tag) return {&slot.value, false};
        slot.tag = tag;
        slot.value = value;
        ++m_size;
        return {&slot.value, true};
    }
    // The value of tag, or null.
    V* find(tag_t tag) {
        if (m_slots.empty() || tag == 0) return nullptr;
        Slot& slot = m_slots[place(tag)];
        return slot.tag == tag ? &slot.value : nullptr;
    }
    const V* find(tag_t tag) const { return const_cast<TagMap*>(this)->find(tag); }
    bool contains(tag_t tag) const { return find(tag) != nullptr; }

private:
    struct Slot {
        tag_t tag = 0;
        V value{};
    };
    // The slot that holds tag, or the free one where it would go.
    std::size_t place(tag_t tag) const {
        // The product's top bits, which every bit of the tag moves.
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = std::size_t((std::uint64_t(tag) * 0x9E3779B97F4A7C15ull) >> m_shift);
        while (m_slots[i].tag != 0 && m_slots[i].tag != tag) i = (i + 1) & mask;
        return i;
    }
    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        m_shift = 64;
        for (std::size_t c = capacity; c > 1; c /= 2) --m_shift;
        for (const Slot& slot : old)
            if (slot.tag != 0) m_slots[place(slot.tag)] = slot;
    }

    std::vector<Slot> m_slots;  // a power of two of them, at most half in use
    std::size_t m_size = 0;
    int m_shift = 64;  // 64 less the bits of a slot's index
};

// A TagMap for tags known to lie from low to high, n of them: when they fill
// that range closely (as a part's tags mostly do), one array indexed by the
// tag, so that work in tag order stays in order in memory; else a TagMap.
template <class V>
class TagTable {
public:
    TagTable() = default;
    TagTable(tag_t low, tag_t high, std::size_t n) {
        if (low <= high && std::uint64_t(high - low) < 2 * std::uint64_t(n) + 1024) {
            m_low = low;
            m_dense.resize(std::size_t(high - low) + 1);
        } else {
            m_map.reserve(n);
        }
    }
    // As TagMap's; a tag outside the range only when not dense.
    std::pair<V*, bool> emplace(tag_t tag, const V& value) {
        if (m_dense.empty()) return m_map.emplace(tag, value);
        Slot& slot = m_dense[tag - m_low];
        if (slot.tag == tag) return {&slot.value, false};
        slot.tag = tag;
        slot.value = value;
        return {&slot.value, true};
    }
    const V* find(tag_t tag) const {
        if (m_dense.empty()) return m_map.find(tag);
        const tag_t offset = tag - m_low;  // past the range when below it, too
        if (offset >= m_dense.size() || m_dense[offset].tag != tag || tag == 0) return nullptr;
        return &m_dense[offset].value;
    }

private:
    struct Slot {
        tag_t tag = 0;  // 0: free
        V value{};
    };
    std::vector<Slot> m_dense;  // by tag from m_low
    tag_t m_low = 0;
    TagMap<V> m_map;  // when the tags are too spread for m_dense
};

// The lowest and the highest of tag_of(0), ..., tag_of(n - 1) (n from 1).
template <class TagOf>
std::pair<tag_t, tag_t> tag_range(std::size_t n, TagOf tag_of) {
    tag_t low = tag_of(0), high = low;
    for (std::size_t i = 1; i < n; ++i) {
        const tag_t tag = tag_of(i);
        low = tag < low ? tag : low;
        high = tag > high ? tag : high;
    }
    return {low, high};
}

}  // namespace hostsim::internal
