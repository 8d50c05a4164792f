/*
 * The tool's text unit: UTF-8 repair and the escaping for each target. Each
 * escaper first makes the text valid UTF-8, then maps the characters its
 * target cannot hold.
 */
#include "text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace kestal_check {

namespace {

// U+FFFD as its three UTF-8 bytes, itself a well-formed sequence, so repaired text passes
// utf8_sequence when it is scanned again.
const char kReplacement[] = "\xEF\xBF\xBD";

// The code point of the well-formed sequence of length bytes at text[at].
unsigned int code_point(const std::string& text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1) return byte(0);
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. For E2 82 AC that gives 0x2, then 0x82, then 0x20AC. The length must be a
    // nonzero result of utf8_sequence.
    unsigned int code = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

std::string hex_escape(const char* format, unsigned int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return 1;
    std::size_t length;
    // These bounds apply to the second byte alone. Narrowing them for four lead bytes rules out
    // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4); later bytes need
    // only be 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0 or C1 (which could only start overlong forms), or F5 and
        // above.
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes are
    // read.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string as_written_in_json(const std::string& text) {
    if (valid_utf8(text) == text) return text;
    // Dumping replaces the bad bytes, where the default handler would throw, and parsing undoes
    // the quoting and escapes. E2 82 41 comes back as one U+FFFD and "A", while valid_utf8 gives
    // two and "A".
    const std::string dumped =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

std::string valid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a good character after a broken lead survives: C3 41
            // becomes U+FFFD and "A".
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string xml_escape(const std::string& raw) {
    // Repairing first means utf8_sequence cannot return 0 in the loop, which would otherwise never
    // advance.
    const std::string text = valid_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        const unsigned int code = code_point(text, at, length);
        switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 has no place for the other C0 controls nor for the two
            // noncharacters at the end of the basic plane.
            if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
                code == 0xFFFF) {
                out += kReplacement;
            } else {
                out.append(text, at, length);
            }
        }
        at += length;
    }
    return out;
}

// Repairs while it escapes, so raw text can be passed without a valid_utf8 copy. What out already
// holds is kept.
void append_html(std::string& out, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            // A 1024-byte cut of the library's can split a character.
            out += kReplacement;
            ++at;
            continue;
        }
        // The first byte is enough to choose by: everything replaced below is ASCII, and a longer
        // sequence starts at C2 or above. C1 controls are therefore copied unchanged.
        const unsigned char c = static_cast<unsigned char>(text[at]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out += static_cast<char>(c); break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += kReplacement;
            } else {
                out.append(text, at, length);
            }
        }
        at += length;
    }
}

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    append_html(out, text);
    return out;
}

namespace {

// Valid UTF-8 text with every C0 control but those in kept, DEL and the C1
// controls shown as \uXXXX.
std::string show_controls(const std::string& valid, const char* kept) {
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t length = utf8_sequence(valid, at);
        const unsigned int code = code_point(valid, at, length);
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        // strchr also finds the terminator, so without its own test NUL would count as kept, even
        // with an empty list.
        if (control && (code == 0 || !std::strchr(kept, static_cast<int>(code)))) {
            out += hex_escape("\\u%04X", code);
        } else {
            out.append(valid, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace

std::string escape_workflow_data(const std::string& text) {
    std::string out;
    for (char c : show_controls(valid_utf8(text), "\r\n\t")) {
        switch (c) {
        // Encoding the percent sign keeps a literal "%0A" in the text from being read as a line
        // feed: it becomes "%250A".
        case '%': out += "%25"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

std::string escape_workflow_property(const std::string& text) {
    std::string out;
    // The percent signs added by the first pass are left alone here, so nothing is encoded twice:
    // "a:b%" becomes "a%3Ab%25".
    for (char c : escape_workflow_data(text)) {
        switch (c) {
        case ':': out += "%3A"; break;
        case ',': out += "%2C"; break;
        default: out += c;
        }
    }
    return out;
}

std::string terminal_text(const std::string& text, bool keep_lines) {
    return show_controls(valid_utf8(text), keep_lines ? "\n\t" : "");
}

std::string url_path(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    // Works on bytes, so C3 A9 becomes "%C3%A9". They must be unsigned, as a negative char would
    // widen to a huge value in hex_escape. An existing "%20" is encoded again, to "%2520".
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '/';
        out += unreserved ? std::string(1, static_cast<char>(c)) : hex_escape("%%%02X", c);
    }
    return out;
}

bool has_control(const std::string& text) {
    // Unsigned, because with a signed char every byte of a multi-byte character would compare
    // below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string pointer_token(const std::string& key) {
    std::string out;
    // One pass over the key, so the "~" of an added "~1" is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

bool valid_pointer(const std::string& text) {
    // The parser accepts an empty pointer as the whole document, so it has to be refused here.
    if (text.empty()) return false;
    try {
        // Constructed only for its parsing, which throws on a missing leading "/" (as in "a/b") or
        // a bad escape (as in "/a~2").
        nlohmann::json::json_pointer pointer(text);
        return true;
    } catch (const nlohmann::json::parse_error&) {
        return false;
    }
}

}  // namespace kestal_check
