/*
 * Lines and columns of byte offsets into a part file, worked out only for
 * the objects a caller reports (hostsim.h, source_positions): the reader
 * keeps byte offsets alone.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "hostsim/hostsim.h"

namespace hostsim {
namespace {

// Counts lines and columns over the text in pieces, answering each offset
// when the count reaches it.
class Counter {
public:
    explicit Counter(const std::vector<std::uint64_t>& offsets)
        : m_offsets(offsets), m_order(offsets.size()), m_positions(offsets.size()) {
        std::iota(m_order.begin(), m_order.end(), std::size_t(0));
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    }
    // The offset beyond which nothing is asked.
    std::uint64_t last() const { return m_offsets.empty() ? 0 : m_offsets[m_order.back()]; }
    // The next bytes of the text.
    void take(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i, ++m_at) {
            answer();
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '\n') {
                ++m_here.line;
                m_here.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++m_here.column;
            }
        }
    }
    // The end of the text: every offset still open lies there.
    std::vector<SourcePosition> finish() {
        for (; m_next < m_order.size(); ++m_next) m_positions[m_order[m_next]] = m_here;
        return m_positions;
    }

private:
    void answer() {
        for (; m_next < m_order.size() && m_offsets[m_order[m_next]] == m_at; ++m_next)
            m_positions[m_order[m_next]] = m_here;
    }
    const std::vector<std::uint64_t>& m_offsets;
    std::vector<std::size_t> m_order;  // indexes of the offsets, by offset
    std::vector<SourcePosition> m_positions;
    std::size_t m_next = 0;  // the first offset of m_order not answered
    std::uint64_t m_at = 0;  // bytes counted
    SourcePosition m_here;
};

}  // namespace

std::vector<SourcePosition> source_positions(const std::string& text,
                                             const std::vector<std::uint64_t>& offsets) {
    Counter counter(offsets);
    counter.take(text.data(), std::size_t(std::min<std::uint64_t>(counter.last(), text.size())));
    return counter.finish();
}

std::vector<SourcePosition> source_positions_in_file(const std::string& path,
                                                     const std::vector<std::uint64_t>& offsets) {
    Counter counter(offsets);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    std::vector<char> piece(1 << 16);
    std::uint64_t left = counter.last();
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, piece.size()));
        const std::size_t got = std::fread(piece.data(), 1, want, file);
        counter.take(piece.data(), got);
        left -= got;
        if (got < want) break;
    }
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) throw PartFileError(path + ": cannot read the file");
    return counter.finish();
}

}  // namespace hostsim
