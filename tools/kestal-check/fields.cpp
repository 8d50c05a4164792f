// Field differences of the changed objects between the two part files, as
// JSON Pointer, old value and new value (fields.h).
#include "fields.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "text.h"

namespace kestal_check {

namespace {

// The changed objects' elements of one part file, by tag: where each lies
// (its array and index) and its JSON value.
struct KeptElements {
    // Both maps are filled together when an element closes, so a tag found in element also has its
    // entry in where. The pair gives the start of the element's JSON Pointer: ("annotations", 12)
    // becomes /annotations/12.
    std::map<std::uint32_t, std::pair<std::string, std::size_t>> where;  // tag -> array, index
    std::map<std::uint32_t, nlohmann::json> element;                     // tag -> element
};

// Reads the elements of the asked-for tags from the byte ranges the loader
// kept for each object of the part file it read, so that only the changed
// objects are parsed again, never the whole file. A range that no longer
// holds its object (the file changed since it was read) gives nothing.
bool read_elements(const hostsim::Part& part, const std::unordered_set<std::uint32_t>& tags,
                   KeptElements* kept) {
    struct Wanted {
        hostsim::SourceSpan span;
        std::uint32_t tag;
        const char* list;
        std::size_t index;
    };
    std::vector<Wanted> wanted;
    for (std::size_t i = 0; i < part.annotations.size(); ++i) {
        const hostsim::Annotation& a = part.annotations[i];
        if (tags.count(a.tag)) wanted.push_back({a.source, a.tag, "annotations", i});
    }
    for (std::size_t i = 0; i < part.views.size(); ++i) {
        const hostsim::View& v = part.views[i];
        if (tags.count(v.tag)) wanted.push_back({v.source, v.tag, "views", i});
    }
    if (wanted.empty()) return true;
    std::sort(wanted.begin(), wanted.end(),
              [](const Wanted& a, const Wanted& b) { return a.span.offset < b.span.offset; });
    std::ifstream in(part.source_path, std::ios::binary);
    if (!in) return false;
    std::string text;
    for (const Wanted& w : wanted) {
        if (w.span.length == 0) continue;
        text.resize(static_cast<std::size_t>(w.span.length));
        in.seekg(static_cast<std::streamoff>(w.span.offset));
        if (!in.read(&text[0], static_cast<std::streamsize>(text.size()))) return false;
        nlohmann::json element = nlohmann::json::parse(text, nullptr, false);
        const auto tag = element.is_object() ? element.find("tag") : element.end();
        if (!element.is_object() || tag == element.end() || !tag->is_number_unsigned() ||
            tag->get<std::uint64_t>() != w.tag)
            continue;
        kept->where[w.tag] = {w.list, w.index};
        kept->element[w.tag] = std::move(element);
    }
    return true;
}

// Every line of every text block of a part-file element.
std::vector<std::string> text_lines(const nlohmann::json& element) {
    // Each level is checked for its kind before it is used, so a missing or oddly shaped "texts"
    // or "lines" gives fewer lines and no exception.
    std::vector<std::string> lines;
    const auto texts = element.find("texts");
    if (texts == element.end() || !texts->is_array()) return lines;
    for (const nlohmann::json& block : *texts) {
        if (!block.is_object()) continue;
        const auto block_lines = block.find("lines");
        if (block_lines == block.end() || !block_lines->is_array()) continue;
        for (const nlohmann::json& line : *block_lines)
            if (line.is_string()) lines.push_back(line.get<std::string>());
    }
    return lines;
}

// The code points of a text, one entry each (a byte that starts no UTF-8
// sequence counts as one).
std::vector<std::string> code_points(const std::string& text) {
    std::vector<std::string> points;
    for (std::size_t at = 0; at < text.size();) {
        // The minimum of 1 keeps the loop moving where utf8_sequence gives 0.
        const std::size_t length = std::max<std::size_t>(utf8_sequence(text, at), 1);
        points.push_back(text.substr(at, length));
        at += length;
    }
    return points;
}

// A decimal number as digits and a power of ten: value = sign * digits * 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    long exponent = 0;
};

// A number in the form std::to_chars or std::to_string writes it.
Decimal parse_decimal(const std::string& text) {
    // "1.5e-7" gives digits "15": the one digit after the point makes the exponent -1, and the
    // written -7 brings it to -8. "0.05" gives "005" with exponent -2, then "5" once the leading
    // zeros are cut; cutting them leaves the exponent as it is.
    Decimal d;
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') {
        d.negative = true;
        ++at;
    }
    for (; at < text.size() && text[at] != 'e'; ++at) {
        if (text[at] == '.') continue;
        d.digits += text[at];
        if (text.find('.') != std::string::npos && at > text.find('.')) --d.exponent;
    }
    if (at < text.size()) d.exponent += std::strtol(text.c_str() + at + 1, nullptr, 10);
    const std::size_t first = d.digits.find_first_not_of('0');
    d.digits = first == std::string::npos ? std::string() : d.digits.substr(first);
    // "-0" becomes plain zero, so zero has a single form without a sign.
    if (d.digits.empty()) d.negative = false;
    return d;
}

// a - b for digit strings with a >= b (as numbers, same length or longer).
std::string subtract_digits(const std::string& a, const std::string& b) {
    // Works from the last digit with a borrow, as on paper: "100" minus "7" gives "093". The
    // result keeps a's length, and its leading zeros are left to the caller. With a < b the last
    // borrow would be lost.
    std::string out(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        int digit = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size()) digit -= b[b.size() - 1 - i] - '0';
        borrow = digit < 0 ? 1 : 0;
        out[out.size() - 1 - i] = static_cast<char>('0' + digit + 10 * borrow);
    }
    return out;
}

// Adds from the last digit; the loop runs on while a carry is left, so "95" plus "7" gives "102".
// An empty string counts as zero.
std::string add_digits(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int digit = carry;
        if (i < a.size()) digit += a[a.size() - 1 - i] - '0';
        if (i < b.size()) digit += b[b.size() - 1 - i] - '0';
        carry = digit / 10;
        out.insert(out.begin(), static_cast<char>('0' + digit % 10));
    }
    return out;
}

// Whether digit string a is less than b as numbers (no leading zeros).
bool less_digits(const std::string& a, const std::string& b) {
    // A longer string is the larger number only because neither has leading zeros. The zeros that
    // decimal_difference appends at the end keep this true.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// after - before, exactly, written in plain decimal ("-15", "0.5", "0").
std::string decimal_difference(const std::string& before, const std::string& after) {
    // Works on decimal digits because subtracting doubles would show rounding: 0.3 - 0.1 comes out
    // as 0.19999999999999998, here as 0.2. For 1.25 to 1.5 the digits are 125 and 15 with
    // exponents -2 and -1; aligned at -2 they are 125 and 150, the difference is 25, and the
    // result is "0.25".
    Decimal a = parse_decimal(after), b = parse_decimal(before);
    // The smaller exponent is common to both numbers. A zero has no digits to align, so the other
    // number's exponent is used in its place.
    const long exponent = std::min(a.digits.empty() ? b.exponent : a.exponent,
                                   b.digits.empty() ? a.exponent : b.exponent);
    // Skipping an empty digit string is necessary, not just quicker: from 1e+300 to 0 the common
    // exponent is 300 and zero's own is 0, so the count would be negative and turn huge in the
    // cast.
    if (!a.digits.empty()) a.digits.append(static_cast<std::size_t>(a.exponent - exponent), '0');
    if (!b.digits.empty()) b.digits.append(static_cast<std::size_t>(b.exponent - exponent), '0');
    b.negative = !b.negative;  // after + (-before)
    std::string digits;
    bool negative = false;
    // With before's sign flipped, equal signs add up. Otherwise the smaller magnitude is taken
    // from the larger, whose sign the result gets: 20 to 5 compares 5 with -20 and gives -15.
    if (a.negative == b.negative) {
        digits = add_digits(a.digits, b.digits);
        negative = a.negative;
    } else if (less_digits(a.digits, b.digits)) {
        digits = subtract_digits(b.digits, a.digits);
        negative = b.negative;
    } else {
        digits = subtract_digits(a.digits, b.digits);
        negative = a.negative;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    digits.erase(0, first);
    if (exponent > 0) {
        digits.append(static_cast<std::size_t>(exponent), '0');
    } else if (exponent < 0) {
        const std::size_t point = static_cast<std::size_t>(-exponent);
        // Pads so that at least one digit stands before the point: "5" with exponent -3 becomes
        // "0005", then "0.005".
        if (digits.size() <= point) digits.insert(0, point - digits.size() + 1, '0');
        // Trailing zeros are cut only once the point is in, so zeros of the whole part survive:
        // 0.5 to 10.5 leaves "100" with exponent -1, which becomes "10.0" and then "10".
        digits.insert(digits.size() - point, ".");
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    return (negative ? "-" : "") + digits;
}

// Whether a field's path (below its element) is one line of a text block.
bool is_text_line(const std::string& path) {
    // Accepts /annotations/3/texts/0/lines/2, but neither the whole array
    // /annotations/3/texts/0/lines nor anything below a line. Both markers are 7 characters long,
    // hence the steps of 7.
    const std::size_t texts = path.rfind("/texts/");
    if (texts == std::string::npos) return false;
    std::size_t at = texts + 7;
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < path.size() && path[at] >= '0' && path[at] <= '9') ++at;
        return at > start;
    };
    if (!digits() || path.compare(at, 7, "/lines/") != 0) return false;
    at += 7;
    return digits() && at == path.size();
}

// A field of two differing values that are neither objects nor arrays.
FieldDiff scalar_difference(const std::string& path, const nlohmann::json& before,
                            const nlohmann::json& after) {
    FieldDiff field{path, before, after, std::string()};
    // A pair of different kinds, such as null and a string, gets neither a delta nor a text
    // change; its two values say it all.
    if (before.is_number() && after.is_number()) {
        field.delta = decimal_difference(shortest_number(before), shortest_number(after));
    } else if (before.is_string() && after.is_string()) {
        // Marks the field for add_field_differences, which compares text lines again with their
        // references resolved.
        field.has_text = true;
        field.text = text_change(before.get<std::string>(), after.get<std::string>());
    }
    return field;
}

// The views through which the terminators of each asked-for annotation are
// mapped into drawing coordinates, in either state: what those terminators
// depend on besides the annotation's own element.
std::map<std::uint32_t, std::set<std::uint32_t>> terminator_views(
    const std::unordered_set<std::uint32_t>& tags, const hostsim::Part& before,
    const hostsim::Part& after) {
    std::map<std::uint32_t, std::set<std::uint32_t>> views;
    for (const hostsim::Part* part : {&before, &after})
        for (const hostsim::Annotation& annotation : part->annotations)
            if (tags.count(annotation.tag))
                for (const hostsim::Terminator& terminator : annotation.terminators)
                    if (terminator.view) views[annotation.tag].insert(terminator.view);
    return views;
}

// The keys of a view that mapping a point through it reads: whether it is a
// member view (only those map) and its projection.
nlohmann::json mapping_keys(const nlohmann::json& view) {
    nlohmann::json keys = nlohmann::json::object();
    for (const char* key : {"member", "projection"})
        if (const auto it = view.find(key); it != view.end()) keys[key] = *it;
    return keys;
}

// The fields of the views an annotation's terminators are mapped through
// that differ, in the views' order in BEFORE; a view missing from either
// state leaves its change to the terminators' own fields.
std::vector<FieldDiff> mapping_differences(const std::set<std::uint32_t>& views,
                                           KeptElements& old_elements, KeptElements& new_elements) {
    std::map<std::size_t, std::uint32_t> in_order;  // index in BEFORE -> view
    for (std::uint32_t view : views)
        if (old_elements.element.count(view) && new_elements.element.count(view) &&
            old_elements.where[view].first == "views" && new_elements.where[view].first == "views")
            in_order[old_elements.where[view].second] = view;
    std::vector<FieldDiff> fields;
    for (const auto& [old_index, view] : in_order) {
        const std::string old_path = "/views/" + std::to_string(old_index);
        const std::string new_path = "/views/" + std::to_string(new_elements.where[view].second);
        const std::size_t first = fields.size();
        diff_values(mapping_keys(old_elements.element[view]),
                    mapping_keys(new_elements.element[view]), old_path, &fields);
        if (new_path != old_path)
            for (std::size_t i = first; i < fields.size(); ++i)
                fields[i].after_path = new_path + fields[i].path.substr(old_path.size());
    }
    return fields;
}

}  // namespace

std::string shortest_number(const nlohmann::json& number) {
    // Unsigned comes first because is_number_integer() is true for unsigned values as well, and
    // those above the signed 64-bit range would not survive the second conversion.
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    // The shortest form of a double takes at most 24 characters, so to_chars can't run out of
    // room. It writes no terminating zero, which is why the string is built from the end pointer.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number.get<double>()).ptr;
    return std::string(buffer, end);
}

TextChange text_change(const std::string& before, const std::string& after) {
    TextChange change;
    change.before = before;
    change.after = after;
    // Compared by code point and not by byte: "é" and "è" share their first UTF-8 byte, and a
    // byte-wise prefix would cut both in half.
    const std::vector<std::string> a = code_points(before), b = code_points(after);
    while (change.prefix < a.size() && change.prefix < b.size() &&
           a[change.prefix] == b[change.prefix])
        ++change.prefix;
    // The suffix may use only what the prefix left over. For "aa" to "aaa" the prefix takes 2, the
    // suffix stays 0, and the change is one inserted "a"; without the limit the two would overlap.
    while (change.suffix < a.size() - change.prefix && change.suffix < b.size() - change.prefix &&
           a[a.size() - 1 - change.suffix] == b[b.size() - 1 - change.suffix])
        ++change.suffix;
    // The lengths are kept in bytes as well, since prefix and suffix count code points.
    for (std::size_t i = 0; i < change.prefix; ++i) change.prefix_bytes += a[i].size();
    for (std::size_t i = a.size() - change.suffix; i < a.size(); ++i)
        change.suffix_bytes += a[i].size();
    for (std::size_t i = change.prefix; i < a.size() - change.suffix; ++i) change.removed += a[i];
    for (std::size_t i = change.prefix; i < b.size() - change.suffix; ++i) change.inserted += b[i];
    return change;
}

void diff_values(const nlohmann::json& before, const nlohmann::json& after, const std::string& path,
                 std::vector<FieldDiff>* out) {
    // Keys of before come first, then those found only in after. A key or array entry that one
    // side lacks is reported once, whole, with null for that side, and is not descended into.
    if (before.is_object() && after.is_object()) {
        for (auto it = before.begin(); it != before.end(); ++it) {
            const std::string child = path + "/" + pointer_token(it.key());
            const auto other = after.find(it.key());
            if (other == after.end()) {
                out->push_back({child, it.value(), nullptr, std::string()});
            } else {
                diff_values(it.value(), *other, child, out);
            }
        }
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (!before.contains(it.key()))
                out->push_back(
                    {path + "/" + pointer_token(it.key()), nullptr, it.value(), std::string()});
        }
        return;
    }
    if (before.is_array() && after.is_array()) {
        // Entries are paired by index, not matched by content: [1,2] to [0,1,2] gives three
        // fields, 1 to 0, 2 to 1, and null to 2.
        const std::size_t count = std::max(before.size(), after.size());
        for (std::size_t i = 0; i < count; ++i) {
            const std::string child = path + "/" + std::to_string(i);
            if (i >= before.size()) {
                out->push_back({child, nullptr, after[i], std::string()});
            } else if (i >= after.size()) {
                out->push_back({child, before[i], nullptr, std::string()});
            } else {
                diff_values(before[i], after[i], child, out);
            }
        }
        return;
    }
    // Also reached when the two sides differ in kind, such as an object against a number; they are
    // then reported whole. Numbers compare by value, so 1 and 1.0 are no difference.
    if (before != after) out->push_back(scalar_difference(path, before, after));
}

void add_field_differences(CheckResult& result, const hostsim::Part& before,
                           const hostsim::Part& after) {
    std::unordered_set<std::uint32_t> changed;
    for (const ObjectResult& object : result.objects)
        if (object.change == Outcome::changed) changed.insert(object.tag);
    if (changed.empty()) return;

    // Besides the changed objects, the views their terminators are mapped through.
    const auto mapped_through = terminator_views(changed, before, after);
    std::unordered_set<std::uint32_t> wanted = changed;
    for (const auto& [tag, views] : mapped_through) wanted.insert(views.begin(), views.end());

    KeptElements old_elements, new_elements;
    if (!read_elements(before, wanted, &old_elements) ||
        !read_elements(after, wanted, &new_elements))
        return;

    for (ObjectResult& object : result.objects) {
        if (object.change != Outcome::changed) continue;
        const auto old_it = old_elements.element.find(object.tag);
        const auto new_it = new_elements.element.find(object.tag);
        if (old_it == old_elements.element.end() || new_it == new_elements.element.end()) continue;
        const auto& old_where = old_elements.where[object.tag];
        const auto& new_where = new_elements.where[object.tag];
        const std::string old_path = "/" + old_where.first + "/" + std::to_string(old_where.second);
        const std::string new_path = "/" + new_where.first + "/" + std::to_string(new_where.second);
        std::vector<FieldDiff> fields;
        diff_values(old_it->second, new_it->second, old_path, &fields);
        if (new_path != old_path) {
            for (FieldDiff& field : fields)
                field.after_path = new_path + field.path.substr(old_path.size());
        }
        // What the compared data depends on outside the element: the views
        // its terminators are mapped through; for a view, the release that
        // decides whether its reference point and borders are read.
        if (const auto views = mapped_through.find(object.tag); views != mapped_through.end()) {
            std::vector<FieldDiff> mapping =
                mapping_differences(views->second, old_elements, new_elements);
            fields.insert(fields.end(), std::make_move_iterator(mapping.begin()),
                          std::make_move_iterator(mapping.end()));
        }
        if (old_where.first == "views" && before.release != after.release)
            fields.push_back(scalar_difference("/release", before.release, after.release));
        // Attributes the object's texts refer to, in either state, whose value changed.
        std::set<std::string> names;
        for (const nlohmann::json* element : {&old_it->second, &new_it->second})
            for (const std::string& line : text_lines(*element))
                for (const std::string& name : hostsim::attribute_references(line))
                    names.insert(name);
        for (const std::string& name : names) {
            const auto b = before.attributes.find(name);
            const auto a = after.attributes.find(name);
            const nlohmann::json old_value =
                b == before.attributes.end() ? nlohmann::json(nullptr) : nlohmann::json(b->second);
            const nlohmann::json new_value =
                a == after.attributes.end() ? nlohmann::json(nullptr) : nlohmann::json(a->second);
            if (old_value != new_value)
                fields.push_back(
                    scalar_difference("/attributes/" + pointer_token(name), old_value, new_value));
        }
        // A text line is compared as the part shows it, references resolved.
        for (FieldDiff& field : fields) {
            if (field.has_text && is_text_line(field.path))
                field.text =
                    text_change(hostsim::resolve_attributes(field.text.before, before.attributes),
                                hostsim::resolve_attributes(field.text.after, after.attributes));
        }
        object.fields = std::move(fields);
    }
}

}  // namespace kestal_check
