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
    static constexpr std::size_t padding = 64;  // what the fast reader reads past the end
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size;
    bool m_bom = false;
};

#ifndef KESTAL_BUILD32
namespace od = simdjson::ondemand;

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
    template <class T>
    static T check(simdjson::simdjson_result<T>&& result) {
        T value;
        if (std::move(result).get(value)) throw JsonFault{};
        return value;
    }
    static void check(simdjson::error_code error) {
        if (error) throw JsonFault{};
    }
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
    const auto first = m_keys.begin() + o.m_begin, last = m_keys.end();
    if (last - first <= 16) {
        for (auto a = first; a != last; ++a)
            if (std::find(a + 1, last, *a) != last) throw JsonFault{};
        return;
    }
    m_sorted.assign(first, last);
    std::sort(m_sorted.begin(), m_sorted.end());
    if (std::adjacent_find(m_sorted.begin(), m_sorted.end()) != m_sorted.end()) throw JsonFault{};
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

// Whether the text is one good JSON value, by simdjson's document parser.
// The On-Demand parser checks only what it is asked for and steps over the
// rest trusting it (a string followed by ":" where a "," belongs is taken
// for a key), and the reader steps over members to find them: so the text
// is checked whole first. The document parser also refuses an integer past
// 64 bits, which the format takes as a double: such a text (and any other it
// refuses) is left to the strict JSON reader.
bool well_formed(const Text& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    return parser.parse(text.data(), text.size(), false).get(root) == simdjson::SUCCESS;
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
// the JSON text (the strict reader's words) before any of the format's.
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

Part checked(Part part, const std::string& file_name) {
    try {
        internal::validate_part(part);
    } catch (const ModelError& e) {
        throw PartFileError(file_name + ": " + e.what());
    }
    return part;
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
    return partfile::checked(partfile::read_text(copy, file_name), file_name);
}

Part read_part_file(const std::string& path) {
    std::unique_ptr<partfile::Text> text;
    partfile::read_whole(path, text);
    internal::protect_path(path);
    Part part = partfile::read_text(*text, path);
    text.reset();
    part.source_path = path;
    return partfile::checked(std::move(part), path);
}

}  // namespace hostsim
