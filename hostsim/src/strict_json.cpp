/*
 * The strict JSON reader (hostsim/strict_json.h): a scan of the text for
 * binary data and deep nesting, then the parser library's events made into
 * the document while the pointer of the value being read is kept, to name a
 * key given twice or a string holding NUL.
 */
#include "hostsim/strict_json.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "hs_json.h"

namespace hostsim {
namespace {

using Json = nlohmann::ordered_json;

// Raised by the reader's events, caught by the reader to word the message.
struct EventProblem {
    std::string path;
    const char* problem;
};

// The parser's events (nlohmann's SAX interface) made into the document, or
// only checked: keeps the pointer of the value being read, to name a key
// given twice or a string holding NUL. Builds without the library's own
// document builder, whose objects look each key up in all the keys before
// it (quadratic in a hostile object's size): the keys are known unique here.
class Events {
public:
    Events(Json* root, bool refuse_nul) : m_root(root), m_refuse_nul(refuse_nul) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return scalar(value); }
    bool string(std::string& value) {
        element();
        refuse_nul_in(value, m_frames.size());
        place(std::move(value));
        return true;
    }
    bool binary(Json::binary_t&) { return false; }  // not produced by the JSON parser
    bool start_object(std::size_t) { return open(true, nlohmann::json::value_t::object); }
    bool start_array(std::size_t) { return open(false, nlohmann::json::value_t::array); }
    bool key(std::string& name) {
        Frame& top = m_frames.back();
        if (!top.keys.insert(name).second)
            throw EventProblem{json_child(path(m_frames.size() - 1), name), "duplicate key"};
        top.key = name;
        refuse_nul_in(top.key, m_frames.size());
        if (top.value) {
            auto& members = top.value->get_ref<Json::object_t&>();
            // Appended without the map's own lookup: the key is new.
            static_cast<std::vector<Json::object_t::value_type>&>(members).emplace_back(
                std::move(name), nullptr);
            m_slot = &members.back().second;
        }
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    struct Frame {
        bool object;
        Json* value;  // null when the document is not built
        std::string key;
        long index = -1;
        std::unordered_set<std::string> keys;
    };

    // The pointer of the first frames_taken containers' members being read.
    std::string path(std::size_t frames_taken) const {
        std::string p;
        for (std::size_t i = 0; i < frames_taken; ++i)
            p += m_frames[i].object ? json_child("", m_frames[i].key)
                                    : json_child("", std::size_t(m_frames[i].index));
        return p;
    }
    void element() {
        if (!m_frames.empty() && !m_frames.back().object) ++m_frames.back().index;
    }
    // The pointer is made only for the message: making it for every string
    // read would cost more than the read.
    void refuse_nul_in(const std::string& text, std::size_t frames_taken) const {
        if (m_refuse_nul && text.find('\0') != std::string::npos)
            throw EventProblem{path(frames_taken), json_nul_problem};
    }
    // Where the value just read goes: the root, the array being read or the
    // member whose key was read last; null when nothing is built.
    template <class Value>
    Json* place(Value&& value) {
        if (!m_root) return nullptr;
        if (m_frames.empty()) {
            *m_root = Json(std::forward<Value>(value));
            return m_root;
        }
        Frame& top = m_frames.back();
        if (!top.value) return nullptr;
        if (top.object) {
            *m_slot = Json(std::forward<Value>(value));
            return m_slot;
        }
        auto& elements = top.value->get_ref<Json::array_t&>();
        elements.emplace_back(std::forward<Value>(value));
        return &elements.back();
    }
    template <class Value>
    bool scalar(Value&& value) {
        element();
        place(std::forward<Value>(value));
        return true;
    }
    bool open(bool object, nlohmann::json::value_t type) {
        element();
        Json* value = place(type);
        m_frames.push_back(Frame{object, value, std::string(), -1, {}});
        return true;
    }
    bool close() {
        m_frames.pop_back();
        return true;
    }

    Json* m_root;
    bool m_refuse_nul;
    std::vector<Frame> m_frames;
    Json* m_slot = nullptr;  // the member whose key was read last
};

// The parser's own account of a syntax error, without its prefix and without
// the echo of the bytes last read (which may be binary).
std::string syntax_problem(const std::string& what) {
    std::string text = what;
    std::size_t at = text.find("syntax error");
    if (at != std::string::npos) text = text.substr(at);
    std::size_t echo = text.find("; last read:");
    if (echo != std::string::npos) text = text.substr(0, echo);
    return "invalid JSON: " + text;
}

// Refuses a text over the size limit, binary data and nesting deeper than
// the limit before the parser sees the text; names the place as line and
// column.
void check_text(std::string_view text, const std::string& name, const StrictJsonLimits& limits) {
    if (text.size() > limits.max_bytes)
        throw StrictJsonError(name + ": " + std::to_string(text.size()) + " bytes, more than the " +
                              std::to_string(limits.max_bytes) + " bytes this input may have");
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0')
            throw StrictJsonError(name + ": " + json_position(text, i) +
                                  ": binary data (a NUL byte) is not JSON");
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limits.max_depth)
                throw StrictJsonError(name + ": " + json_position(text, i) +
                                      ": nesting deeper than " + std::to_string(limits.max_depth) +
                                      " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Parses the checked text, wording every refusal; root null: check only.
void parse(std::string_view text, const std::string& name, const StrictJsonLimits& limits,
           Json* root) {
    check_text(text, name, limits);
    Events events(root, limits.refuse_nul);
    try {
        Json::sax_parse(text.begin(), text.end(), &events);
    } catch (const EventProblem& problem) {
        throw StrictJsonError(name + ": " + problem.path + ": " + problem.problem);
    } catch (const Json::parse_error& e) {
        std::size_t offset = e.byte > 0 ? std::size_t(e.byte - 1) : 0;
        throw StrictJsonError(name + ": " + json_position(text, offset) + ": " +
                              syntax_problem(e.what()));
    } catch (const Json::exception& e) {
        std::string what = e.what();
        std::size_t at = what.find("] ");
        throw StrictJsonError(
            name + ": invalid JSON: " + (at == std::string::npos ? what : what.substr(at + 2)));
    }
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            code = static_cast<unsigned char>(text[++i]);
        else if (c >= 0x20 && c != 0x7F) {
            out += text[i];
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", code);
        out += escape;
    }
    return out;
}

std::string json_pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return printable_text(out);
}

std::string json_child(const std::string& path, std::string_view key) {
    return path + "/" + json_pointer_token(key);
}

std::string json_child(const std::string& path, std::size_t index) {
    return path + "/" + std::to_string(index);
}

std::string json_position(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

nlohmann::ordered_json read_strict_json(std::string_view text, const std::string& name,
                                        const StrictJsonLimits& limits) {
    Json root;
    parse(text, name, limits, &root);
    return root;
}

void check_strict_json(std::string_view text, const std::string& name,
                       const StrictJsonLimits& limits) {
    parse(text, name, limits, nullptr);
}

}  // namespace hostsim
