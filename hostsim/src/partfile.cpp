/*
 * The part file loader: a JSON description of one part state (format
 * "kestal-part/1", docs/part-file.md) read into the same Part that the
 * builder makes. Every rule is checked before anything is returned, and a
 * broken file is refused with "<file>: <where>: <problem>", where is the JSON
 * pointer of the offending value, or a line and column for broken JSON.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "partfile_reader.h"

#ifndef KESTAL_BUILD32
#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#else
#include <nlohmann/json.hpp>
#include <unordered_set>
#endif

namespace hostsim {
namespace partfile {

std::string file_name_problem(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return std::string();
    return "\"" + printable_text(file) + "\" names no file: its last component is " +
           (last.empty() ? std::string("empty") : "\"" + last + "\"");
}

bool dimension_kind_of(std::string_view name, DimensionKind* kind) {
    static const std::pair<const char*, DimensionKind> kinds[] = {{"none", DimensionKind::none},
                                                                  {"plain", DimensionKind::plain},
                                                                  {"sketch", DimensionKind::sketch},
                                                                  {"rpo", DimensionKind::rpo}};
    for (const auto& entry : kinds) {
        if (name == entry.first) {
            *kind = entry.second;
            return true;
        }
    }
    return false;
}

bool record_type_of(std::string_view key, int* type) {
    if (key.empty() || key.size() > 11) return false;
    std::size_t i = key[0] == '-' ? 1 : 0;
    if (i == key.size()) return false;
    if (key[i] == '0' && (key.size() > i + 1 || i == 1)) return false;
    long long value = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
        value = value * 10 + (key[i] - '0');
    }
    if (key[0] == '-') value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    *type = int(value);
    return true;
}

namespace {

// The text as the JSON reader takes it: a copy with room after its end, a
// leading byte order mark (which the format allows) blanked.
class Text {
public:
    explicit Text(std::size_t size) : m_bytes(new char[size + padding]), m_size(size) {
        std::memset(m_bytes.get() + size, 0, padding);
    }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    void shrink(std::size_t size) {
        m_size = size;
        std::memset(m_bytes.get() + size, 0, padding);
    }
    std::string_view view() const { return std::string_view(data(), m_size); }
    // The byte order mark before the JSON reader reads, back for the messages.
    void blank_bom() {
        m_bom = m_size >= 3 && std::memcmp(data(), "\xEF\xBB\xBF", 3) == 0;
        if (m_bom) std::memcpy(data(), "   ", 3);
    }
    void restore_bom() {
        if (m_bom) std::memcpy(data(), "\xEF\xBB\xBF", 3);
    }

private:
    // What the fast reader and the scan of the pieces read past the end.
    static constexpr std::size_t padding = 64;
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size;
    bool m_bom = false;
};

#ifndef KESTAL_BUILD32
namespace od = simdjson::ondemand;

// A simdjson result's value; its error is a JsonFault.
template <class T>
T check(simdjson::simdjson_result<T>&& result) {
    T value;
    if (std::move(result).get(value)) throw JsonFault{};
    return value;
}
void check(simdjson::error_code error) {
    if (error) throw JsonFault{};
}

// Throws JsonFault when two of an object's keys (key_of of first to last)
// are the same; sorted is room for the keys of a big object.
template <class It, class KeyOf>
void refuse_repeated(It first, It last, KeyOf key_of, std::vector<std::string_view>& sorted) {
    if (last - first <= 16) {
        for (It a = first; a != last; ++a)
            for (It b = a + 1; b != last; ++b)
                if (key_of(*a) == key_of(*b)) throw JsonFault{};
        return;
    }
    sorted.clear();
    for (It a = first; a != last; ++a) sorted.push_back(key_of(*a));
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) throw JsonFault{};
}

// The fast source: simdjson's On-Demand reader over the text, which finds
// the values as the reader asks for them. Each object's keys are read once
// (kept in one stack of all open objects), its members then found by their
// place, stepping forward (or from its start again when asked out of order).
class OnDemandSource {
public:
    using Value = od::value;
    using Array = od::array;
    class Object {
    public:
        Object(Object&& other) noexcept
            : m_src(std::exchange(other.m_src, nullptr)),
              m_object(other.m_object),
              m_begin(other.m_begin),
              m_end(other.m_end),
              m_span(other.m_span) {}
        Object& operator=(Object&&) = delete;
        ~Object() {
            if (m_src) m_src->m_keys.resize(m_begin);
        }

    private:
        friend class OnDemandSource;
        Object(OnDemandSource* src, od::object object) : m_src(src), m_object(object) {}
        OnDemandSource* m_src;
        od::object m_object;
        std::size_t m_begin = 0, m_end = 0;  // its keys in m_src->m_keys
        std::size_t m_next = 0;              // the member the iterator stands at
        bool m_positioned = false;
        bool m_taken = false;  // the key of the member it stands at is read
        od::object_iterator m_at;
        SourceSpan m_span;
    };

    explicit OnDemandSource(const Text& text) : m_base(text.data()) {
        check(m_parser.allocate(text.size(), strict_json_max_depth + 1));
        check(m_parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
                  .get(m_document));
    }

    JsonKind root_kind() { return kind_of(check(m_document.type())); }
    Object root() {
        Object o(this, check(m_document.get_object()));
        read_keys(o);
        const char* after = nullptr;
        if (m_document.current_location().get(after) == simdjson::SUCCESS)
            throw JsonFault{};  // something after the document
        return o;
    }
    JsonKind kind(Value& v) { return kind_of(check(v.type())); }
    Object object(Value& v) {
        const char* start = v.raw_json_token().data();
        Object o(this, check(v.get_object()));
        read_keys(o);
        // The iterator now stands at the token after the closing brace.
        const char* end = check(m_document.current_location());
        while (end > start && is_space(end[-1])) --end;
        o.m_span = SourceSpan{std::uint64_t(start - m_base), std::uint64_t(end - start)};
        return o;
    }
    std::size_t size(const Object& o) const { return o.m_end - o.m_begin; }
    std::string_view key(const Object& o, std::size_t i) const { return m_keys[o.m_begin + i]; }
    SourceSpan span(const Object& o) const { return o.m_span; }
    Value at(Object& o, std::size_t i) {
        if (!o.m_positioned || i < o.m_next || (i == o.m_next && o.m_taken)) {
            check(o.m_object.reset());
            o.m_at = check(o.m_object.begin());
            o.m_next = 0;
            o.m_taken = false;
            o.m_positioned = true;
        }
        // A member is stepped over after its key is read.
        for (; o.m_next < i; ++o.m_next) {
            if (!o.m_taken) check(*o.m_at);
            ++o.m_at;
            o.m_taken = false;
        }
        od::field field = check(*o.m_at);
        o.m_taken = true;
        return field.value();
    }
    Array array(Value& v) { return check(v.get_array()); }
    std::size_t count(Array& a) { return check(a.count_elements()); }
    template <class F>
    void each(Array& a, F f) {
        std::size_t i = 0;
        for (auto element : a) {
            Value v = check(std::move(element));
            f(v, i++);
        }
    }
    JsonNumber number(Value& v);
    std::string_view string(Value& v) { return check(v.get_string()); }
    bool boolean(Value& v) { return check(v.get_bool()); }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static JsonKind kind_of(od::json_type type) {
        switch (type) {
        case od::json_type::object: return JsonKind::object;
        case od::json_type::array: return JsonKind::array;
        case od::json_type::string: return JsonKind::string;
        case od::json_type::number: return JsonKind::number;
        case od::json_type::boolean: return JsonKind::boolean;
        default: return JsonKind::null;
        }
    }
    // Reads the object's keys once, refusing one given twice.
    void read_keys(Object& o);

    const char* m_base;
    od::parser m_parser;
    od::document m_document;
    std::vector<std::string_view> m_keys;    // the keys of every object being read
    std::vector<std::string_view> m_sorted;  // the keys of a big object, sorted
};

void OnDemandSource::read_keys(Object& o) {
    o.m_begin = m_keys.size();
    for (auto member : o.m_object) {
        od::field field = check(std::move(member));
        m_keys.push_back(check(field.unescaped_key()));
    }
    o.m_end = m_keys.size();
    refuse_repeated(
        m_keys.begin() + std::ptrdiff_t(o.m_begin), m_keys.end(),
        [](std::string_view key) { return key; }, m_sorted);
}

// Integers as integers, other numbers as the nearest double; an integer too
// big for 64 bits as the nearest double too, as the format has always read it.
JsonNumber OnDemandSource::number(Value& v) {
    JsonNumber n;
    od::number parsed;
    if (v.get_number().get(parsed) == simdjson::SUCCESS) {
        switch (parsed.get_number_type()) {
        case od::number_type::signed_integer:
            n.kind = JsonNumber::integer;
            n.i = parsed.get_int64();
            break;
        case od::number_type::unsigned_integer:
            n.kind = JsonNumber::unsigned_integer;
            n.u = parsed.get_uint64();
            break;
        default: n.d = parsed.get_double();
        }
        return n;
    }
    const std::string_view token = v.raw_json_token();
    for (char c : token)
        if (c == '.' || c == 'e' || c == 'E') throw JsonFault{};  // out of range
    n.d = check(v.get_double());
    return n;
}

// Whether the text is one good JSON value, by simdjson's document parser:
// for the text the document source leaves (see there). The On-Demand parser
// checks only what it is asked for and steps over the rest trusting it (a
// string followed by ":" where a "," belongs is taken for a key), and the
// reader steps over members to find them: so the text is checked whole
// first. The document parser also refuses an integer past
// 64 bits, which the format takes as a double: such a text (and any other it
// refuses) is left to the strict JSON reader.
bool well_formed(const Text& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    return parser.parse(text.data(), text.size(), false).get(root) == simdjson::SUCCESS;
}

// The document source: the text cut into the root's members and the
// elements of its lists by a scan that only finds where each value ends,
// each piece then parsed whole by simdjson's document parser (which checks
// every byte of it) with one small parser used again for each element, so
// that no parser ever holds the whole file. The root without its lists'
// elements (each list written "[]") is parsed as one document: it checks the
// keys, colons and commas between the pieces; the scan checks what lies
// between the elements. Values read as the On-Demand source reads them; any
// fault (a broken text, an integer past 64 bits, a depth the pieces would
// not reach whole) leaves the text to that source.
class PiecesSource {
public:
    using Value = struct Handle {
        simdjson::dom::element element;
        std::size_t list = npos;  // a list of the root: index into m_lists
    };
    struct Array {
        simdjson::dom::array array;
        std::size_t list = npos;
    };
    // An object's members lie in one stack of the members of every object
    // being read (objects are read one inside the other), from begin to end.
    class Object {
    public:
        Object(Object&& other) noexcept
            : m_src(std::exchange(other.m_src, nullptr)),
              m_begin(other.m_begin),
              m_end(other.m_end),
              m_span(other.m_span),
              m_lists(std::move(other.m_lists)) {}
        Object& operator=(Object&&) = delete;
        ~Object() {
            if (m_src) m_src->m_members.resize(m_begin);
        }

    private:
        friend class PiecesSource;
        Object(PiecesSource* src, std::size_t begin) : m_src(src), m_begin(begin) {}
        PiecesSource* m_src;
        std::size_t m_begin, m_end = 0;
        SourceSpan m_span;
        std::vector<std::size_t> m_lists;  // the root's: the list of each member, else npos
    };

    explicit PiecesSource(const Text& text);

    JsonKind root_kind() { return JsonKind::object; }
    Object root() {
        Handle h{m_root};
        Object o = object(h);
        for (std::size_t i = 0, list = 0; i < size(o); ++i)
            o.m_lists.push_back(list < m_lists.size() && m_lists[list].member == i ? list++ : npos);
        return o;
    }
    JsonKind kind(Value& v) {
        if (v.list != npos) return JsonKind::array;
        switch (v.element.type()) {
        case simdjson::dom::element_type::OBJECT: return JsonKind::object;
        case simdjson::dom::element_type::ARRAY: return JsonKind::array;
        case simdjson::dom::element_type::STRING: return JsonKind::string;
        case simdjson::dom::element_type::BOOL: return JsonKind::boolean;
        case simdjson::dom::element_type::NULL_VALUE: return JsonKind::null;
        default: return JsonKind::number;
        }
    }
    Object object(Value& v) {
        Object o(this, m_members.size());
        simdjson::dom::object members;
        if (v.element.get_object().get(members)) throw JsonFault{};
        for (simdjson::dom::key_value_pair member : members)
            m_members.emplace_back(member.key, member.value);
        o.m_end = m_members.size();
        refuse_repeated_keys(o);
        o.m_span = m_span;
        return o;
    }
    std::size_t size(const Object& o) const { return o.m_end - o.m_begin; }
    std::string_view key(const Object& o, std::size_t i) const {
        return m_members[o.m_begin + i].first;
    }
    SourceSpan span(const Object& o) const { return o.m_span; }
    Value at(Object& o, std::size_t i) {
        return Handle{m_members[o.m_begin + i].second, o.m_lists.empty() ? npos : o.m_lists[i]};
    }
    Array array(Value& v) {
        Array a;
        a.list = v.list;
        if (v.list == npos && v.element.get_array().get(a.array)) throw JsonFault{};
        return a;
    }
    std::size_t count(Array& a) {
        return a.list != npos ? m_lists[a.list].elements.size() : a.array.size();
    }
    template <class F>
    void each(Array& a, F f) {
        if (a.list == npos) {
            std::size_t i = 0;
            for (simdjson::dom::element e : a.array) {
                Value v{e};
                f(v, i++);
            }
            return;
        }
        const std::vector<SourceSpan>& elements = m_lists[a.list].elements;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            // Each element once, read whole before the next takes the parser.
            Value v{parse(m_element_parser, elements[i])};
            m_span = elements[i];
            f(v, i);
        }
        m_span = SourceSpan{};
    }
    JsonNumber number(Value& v) {
        JsonNumber n;
        switch (v.element.type()) {
        case simdjson::dom::element_type::INT64:
            n.kind = JsonNumber::integer;
            n.i = check(v.element.get_int64());
            break;
        case simdjson::dom::element_type::UINT64:
            n.kind = JsonNumber::unsigned_integer;
            n.u = check(v.element.get_uint64());
            break;
        default: n.d = check(v.element.get_double());
        }
        return n;
    }
    std::string_view string(Value& v) { return check(v.element.get_string()); }
    bool boolean(Value& v) { return check(v.element.get_bool()); }

private:
    static constexpr std::size_t npos = std::size_t(-1);
    struct List {
        std::size_t member;                // its index among the root's members
        std::vector<SourceSpan> elements;  // where each element lies
    };
    simdjson::dom::element parse(simdjson::dom::parser& parser, SourceSpan span) {
        simdjson::dom::element e;
        if (parser.parse(m_base + span.offset, std::size_t(span.length), false).get(e))
            throw JsonFault{};
        return e;
    }
    void refuse_repeated_keys(const Object& o) {
        refuse_repeated(
            m_members.begin() + std::ptrdiff_t(o.m_begin),
            m_members.begin() + std::ptrdiff_t(o.m_end),
            [](const auto& member) { return member.first; }, m_sorted);
    }

    const char* m_base;
    std::vector<std::pair<std::string_view, simdjson::dom::element>> m_members;
    std::vector<std::string_view> m_sorted;  // the keys of a big object, sorted
    std::vector<List> m_lists;
    std::string m_skeleton;  // the root, its lists written "[]", with room after its end
    simdjson::dom::parser m_root_parser, m_element_parser;
    simdjson::dom::element m_root;
    SourceSpan m_span;  // the element being read, while its list is read
};

#ifdef __SSE2__
// The bits of the 64 bytes at p that equal c.
inline std::uint64_t bytes_equal(const char* p, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        bits |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
                << (16 * i);
    }
    return bits;
}

// Where the object or array that opens at p ends, 64 bytes at a time: the
// quotes that are not escaped mark the strings, and the brackets outside them
// are counted. Reads up to 63 bytes past end, which the text's padding holds.
const char* container_end(const char* p, const char* end) {
    constexpr std::uint64_t even = 0x5555555555555555ull;
    std::uint64_t escaped_next = 0;  // the first byte of the block is escaped
    std::uint64_t in_string = 0;     // all ones while a string runs on from the last block
    std::size_t depth = 0;
    for (const char* block = p; block < end; block += 64) {
        const std::size_t left = std::size_t(end - block);
        const std::uint64_t inside = left >= 64 ? ~0ull : (1ull << left) - 1;
        // Escaped bytes: each odd one of a run of backslashes escapes the next.
        std::uint64_t backslash = bytes_equal(block, '\\') & inside & ~escaped_next;
        const std::uint64_t follows = backslash << 1 | escaped_next;
        const std::uint64_t odd_starts = backslash & ~even & ~follows;
        std::uint64_t even_runs;
        escaped_next = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
        const std::uint64_t escaped = (even ^ (even_runs << 1)) & follows;
        // Strings: from an opening quote up to, not with, its closing one.
        std::uint64_t quotes = bytes_equal(block, '"') & inside & ~escaped;
        quotes ^= quotes << 1;
        quotes ^= quotes << 2;
        quotes ^= quotes << 4;
        quotes ^= quotes << 8;
        quotes ^= quotes << 16;
        quotes ^= quotes << 32;
        const std::uint64_t strings = quotes ^ in_string;
        in_string = std::uint64_t(std::int64_t(strings) >> 63);
        const std::uint64_t opening = (bytes_equal(block, '{') | bytes_equal(block, '['));
        const std::uint64_t closing = (bytes_equal(block, '}') | bytes_equal(block, ']'));
        const std::uint64_t opens = opening & inside & ~strings;
        const std::uint64_t closes = closing & inside & ~strings;
        const std::size_t closed = std::size_t(__builtin_popcountll(closes));
        if (closed < depth) {  // it cannot close within the block
            depth += std::size_t(__builtin_popcountll(opens)) - closed;
            continue;
        }
        std::uint64_t marks = opens | closes;
        while (marks) {
            const int at = __builtin_ctzll(marks);
            marks &= marks - 1;
            if (opening >> at & 1) {
                ++depth;
            } else if (--depth == 0) {
                return block + at + 1;
            }
        }
    }
    return nullptr;
}
#endif

// Where the JSON value that starts at p ends, found without reading it: a
// string at its closing quote, an object or an array at the bracket that
// closes the first, any other value before the next space, comma or bracket.
// Whether the value is good is its parser's to say; nullptr at the end of
// the text first.
const char* value_end(const char* p, const char* end) {
    static const auto kinds = [] {
        std::array<unsigned char, 256> k{};  // 1 quote, 2 opening, 3 closing, 4 ends a scalar
        k['"'] = 1;
        k['{'] = k['['] = 2;
        k['}'] = k[']'] = 3;
        k[','] = k[' '] = k['\t'] = k['\n'] = k['\r'] = 4;
        return k;
    }();
    const auto string_end = [&](const char* q) -> const char* {  // q after the opening quote
        for (;;) {
            q = static_cast<const char*>(std::memchr(q, '"', std::size_t(end - q)));
            if (!q) return nullptr;
            const char* b = q;
            while (b[-1] == '\\') --b;
            if ((q - b) % 2 == 0) return q + 1;
            ++q;
        }
    };
    if (*p == '"') return string_end(p + 1);
    if (kinds[static_cast<unsigned char>(*p)] != 2) {
        while (p < end && kinds[static_cast<unsigned char>(*p)] < 3) ++p;
        return p;
    }
#ifdef __SSE2__
    return container_end(p, end);
#else
    std::size_t depth = 0;
    for (; p < end; ++p) {
        switch (kinds[static_cast<unsigned char>(*p)]) {
        case 1:
            p = string_end(p + 1);
            if (!p) return nullptr;
            --p;
            break;
        case 2: ++depth; break;
        case 3:
            if (--depth == 0) return p + 1;
            break;
        default: break;
        }
    }
    return nullptr;
#endif
}

PiecesSource::PiecesSource(const Text& text) : m_base(text.data()) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto space = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    // The root: '{' then members "key": value, separated by commas, then '}'.
    // Only a value that opens with '[' is cut into elements; everything else,
    // keys and separators included, goes to the skeleton as it stands.
    space();
    if (p == end || *p != '{') throw JsonFault{};
    const char* copied = p;  // the text up to here is in the skeleton
    ++p;
    std::size_t member = 0;
    for (space(); p < end && *p != '}'; ++member) {
        if (member > 0) {
            if (*p != ',') throw JsonFault{};
            ++p;
            space();
        }
        if (p == end || *p != '"') throw JsonFault{};
        p = value_end(p, end);
        if (!p) throw JsonFault{};
        space();
        if (p == end || *p != ':') throw JsonFault{};
        ++p;
        space();
        if (p == end) throw JsonFault{};
        if (*p != '[') {
            p = value_end(p, end);
            if (!p) throw JsonFault{};
            space();
            continue;
        }
        // A list: its elements, separated by commas, each cut out.
        List list{member, {}};
        m_skeleton.append(copied, p);
        m_skeleton += "[]";
        ++p;
        space();
        while (p < end && *p != ']') {
            if (!list.elements.empty()) {
                if (*p != ',') throw JsonFault{};
                ++p;
                space();
                if (p == end) throw JsonFault{};
            }
            const char* element_end = value_end(p, end);
            if (!element_end) throw JsonFault{};
            list.elements.push_back(
                SourceSpan{std::uint64_t(p - m_base), std::uint64_t(element_end - p)});
            p = element_end;
            space();
        }
        if (p == end) throw JsonFault{};
        ++p;
        copied = p;
        m_lists.push_back(std::move(list));
        space();
    }
    if (p == end) throw JsonFault{};
    ++p;
    m_skeleton.append(copied, p);
    space();
    if (p != end) throw JsonFault{};  // something after the document
    const std::size_t size = m_skeleton.size();
    m_skeleton.append(simdjson::SIMDJSON_PADDING, ' ');
    // The pieces sit two levels below the root: each parsed alone may go two
    // levels less deep, so that no piece goes deeper than the whole may.
    if (m_root_parser.allocate(size, strict_json_max_depth - 2) ||
        m_element_parser.allocate(1 << 16, strict_json_max_depth - 2))
        throw JsonFault{};
    if (m_root_parser.parse(m_skeleton.data(), size, false).get(m_root)) throw JsonFault{};
    if (!m_root.is_object()) throw JsonFault{};
}

using Source = OnDemandSource;
#else
// The source of the 32-bit build (which simdjson does not support): the
// parser library's document, built from its events, which also give where
// each object of the part's three lists lies in the text.
class DocumentSource {
public:
    using Json = nlohmann::json;
    using Value = const Json*;
    using Array = const Json*;
    struct Object {
        std::vector<std::pair<std::string_view, const Json*>> members;
        SourceSpan span;
    };

    explicit DocumentSource(const Text& text);

    JsonKind root_kind() { return kind(m_root_value); }
    Object root() { return object(m_root_value); }
    JsonKind kind(Value& v) {
        switch (v->type()) {
        case Json::value_t::object: return JsonKind::object;
        case Json::value_t::array: return JsonKind::array;
        case Json::value_t::string: return JsonKind::string;
        case Json::value_t::boolean: return JsonKind::boolean;
        case Json::value_t::null: return JsonKind::null;
        default: return JsonKind::number;
        }
    }
    Object object(Value& v) {
        Object o;
        for (auto it = v->begin(); it != v->end(); ++it) o.members.emplace_back(it.key(), &*it);
        auto span = m_spans.find(v);
        if (span != m_spans.end()) o.span = span->second;
        return o;
    }
    std::size_t size(const Object& o) const { return o.members.size(); }
    std::string_view key(const Object& o, std::size_t i) const { return o.members[i].first; }
    SourceSpan span(const Object& o) const { return o.span; }
    Value at(Object& o, std::size_t i) { return o.members[i].second; }
    Array array(Value& v) { return v; }
    std::size_t count(Array& a) { return a->size(); }
    template <class F>
    void each(Array& a, F f) {
        for (std::size_t i = 0; i < a->size(); ++i) {
            Value v = &(*a)[i];
            f(v, i);
        }
    }
    JsonNumber number(Value& v) {
        JsonNumber n;
        if (v->is_number_unsigned()) {
            n.kind = JsonNumber::unsigned_integer;
            n.u = v->get<std::uint64_t>();
        } else if (v->is_number_integer()) {
            n.kind = JsonNumber::integer;
            n.i = v->get<std::int64_t>();
        } else {
            n.d = v->get<double>();
        }
        return n;
    }
    std::string_view string(Value& v) { return v->get_ref<const std::string&>(); }
    bool boolean(Value& v) { return v->get<bool>(); }

private:
    Json m_root;
    Value m_root_value = &m_root;
    std::unordered_map<const Json*, SourceSpan> m_spans;  // the three lists' objects
};

// The parser's events made into the document (the library's own builder),
// with the place of each object two levels down: the drawings, views and
// annotations. A key given twice is no good JSON.
class SpanEvents : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    SpanEvents(nlohmann::json& root, const char* base, const char* const* cursor)
        : Base(root, false), m_base(base), m_cursor(cursor) {}

    // The objects of each list, as (list key, begin, end) in the order read.
    struct Placed {
        std::string list;
        std::uint64_t begin, end;
    };
    std::vector<Placed> placed;

    bool start_object(std::size_t n) {
        m_open.push_back(offset());
        m_keys.emplace_back();
        return Base::start_object(n);
    }
    bool end_object() {
        if (m_open.size() == 3 && m_keys.size() == 2)  // the root, a list, this object
            placed.push_back(Placed{m_list, m_open.back(), offset() + 1});
        m_open.pop_back();
        m_keys.pop_back();
        return Base::end_object();
    }
    bool start_array(std::size_t n) {
        m_open.push_back(offset());
        return Base::start_array(n);
    }
    bool end_array() {
        m_open.pop_back();
        return Base::end_array();
    }
    bool key(std::string& name) {
        if (!m_keys.back().insert(name).second) throw JsonFault{};
        if (m_open.size() == 1) m_list = name;
        return Base::key(name);
    }

private:
    // The offset of the character the parser read last.
    std::uint64_t offset() const { return std::uint64_t(*m_cursor - m_base) - 1; }
    const char* m_base;
    const char* const* m_cursor;
    std::vector<std::uint64_t> m_open;
    std::vector<std::unordered_set<std::string>> m_keys;
    std::string m_list;  // the root key being read
};

// A character iterator that says how far the parser has read.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at;
    const char** cursor;
    const char& operator*() const { return *at; }
    CountingIterator& operator++() {
        *cursor = ++at;
        return *this;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

DocumentSource::DocumentSource(const Text& text) {
    // The parser takes a NUL byte for the end of the text.
    if (std::memchr(text.data(), 0, text.size())) throw JsonFault{};
    const char* cursor = text.data();
    SpanEvents events(m_root, text.data(), &cursor);
    CountingIterator begin{text.data(), &cursor}, end{text.data() + text.size(), &cursor};
    if (!Json::sax_parse(begin, end, &events) || events.is_errored()) throw JsonFault{};
    std::unordered_map<std::string, std::size_t> index;
    for (const SpanEvents::Placed& p : events.placed) {
        const Json& list = m_root[p.list];
        m_spans[&list[index[p.list]++]] = SourceSpan{p.begin, p.end - p.begin};
    }
}

using Source = DocumentSource;
#endif

// Reads the text with the source, or throws the first problem: a problem of
// the JSON text (the strict reader's words) before any of the format's. The
// 64-bit build reads it in pieces; a text the pieces do not take is checked
// whole and read by the On-Demand source.
Part read_text(Text& text, const std::string& file_name) {
    auto json_problems = [&] {
        text.restore_bom();
        StrictJsonLimits limits;
        limits.max_bytes = std::numeric_limits<std::size_t>::max();
        limits.refuse_nul = false;  // the format's own check, in its order
        try {
            check_strict_json(text.view(), file_name, limits);
        } catch (const StrictJsonError& e) {
            throw PartFileError(e.what());
        }
    };
    text.blank_bom();
#ifndef KESTAL_BUILD32
    try {
        PiecesSource pieces(text);
        return Reader<PiecesSource>(pieces, file_name).read();
    } catch (const JsonFault&) {
        // Read again below, the whole text checked first.
    } catch (const PartFileError&) {
        json_problems();
        throw;
    }
    if (!well_formed(text)) {
        json_problems();
        text.blank_bom();
    }
#endif
    try {
        Source source(text);
        return Reader<Source>(source, file_name).read();
    } catch (const JsonFault&) {
        json_problems();
        // The strict reader takes what the source refused: never seen, but
        // then the file is refused all the same.
        throw PartFileError(file_name + ": invalid JSON");
    } catch (const PartFileError&) {
        json_problems();
        throw;
    }
}

// The whole file, or a PartFileError saying why it cannot be read.
void read_whole(const std::string& path, std::unique_ptr<Text>& text) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw PartFileError(path + ": cannot read the file: not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw PartFileError(path + ": cannot read the file: " + std::strerror(errno));
    text = std::make_unique<Text>(std::size_t(info.st_size));
    const std::size_t got = std::fread(text->data(), 1, text->size(), file);
    // A file that grew since is read as far as it was.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) throw PartFileError(path + ": cannot read the file");
    text->shrink(got);
}

}  // namespace
}  // namespace partfile

Part parse_part_json(const std::string& text, const std::string& file_name) {
    partfile::Text copy(text.size());
    std::memcpy(copy.data(), text.data(), text.size());
    return partfile::read_text(copy, file_name);
}

// The reader holds the part to every rule of validate_part (tags,
// references, classes, record shapes) in its own words, so that what it
// returns loads: load checks those rules again, reading does not.
Part read_part_file(const std::string& path) {
    std::unique_ptr<partfile::Text> text;
    partfile::read_whole(path, text);
    internal::protect_path(path);
    Part part = partfile::read_text(*text, path);
    text.reset();
    part.source_path = path;
    return part;
}

}  // namespace hostsim
