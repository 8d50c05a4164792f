#include "fields.h"

#include <fstream>
#include <map>
#include <set>
#include <unordered_set>

namespace kestal_check {

namespace {

// The elements of a part file's "annotations" and "views" whose tags are
// asked for, by array and index; everything else is dropped while parsing.
struct KeptElements {
    std::map<std::uint32_t, std::pair<std::string, std::size_t>> where;  // tag -> array, index
    std::map<std::uint32_t, nlohmann::json> element;                     // tag -> element
};

bool read_elements(const std::string& path, const std::unordered_set<std::uint32_t>& tags,
                   KeptElements* kept) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string key;            // the top-level key being read
    std::size_t index = 0;      // index of the next element of its array
    const auto callback = [&](int depth, nlohmann::json::parse_event_t event,
                              nlohmann::json& parsed) -> bool {
        using Event = nlohmann::json::parse_event_t;
        if (depth == 0) return event == Event::object_start;
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
            index = 0;
            return true;
        }
        if (depth == 1) return event == Event::object_start || event == Event::array_start;
        if (depth == 2 && (key == "annotations" || key == "views")) {
            if (event == Event::object_start || event == Event::array_start) return true;
            const std::size_t at = index++;
            if (event != Event::object_end) return false;
            const auto tag = parsed.find("tag");
            if (tag != parsed.end() && tag->is_number_unsigned() &&
                tags.count(tag->get<std::uint32_t>())) {
                const std::uint32_t t = tag->get<std::uint32_t>();
                if (!kept->element.count(t)) {
                    kept->where[t] = {key, at};
                    kept->element[t] = std::move(parsed);
                }
            }
            return false;
        }
        return depth >= 2 && (key == "annotations" || key == "views");
    };
    try {
        const nlohmann::json rest = nlohmann::json::parse(in, callback);
        (void)rest;  // everything kept went into kept
    } catch (const nlohmann::json::exception&) {
        return false;  // it was read once already; a file changed since tells nothing
    }
    return true;
}

// Every line of every text block of a part-file element.
std::vector<std::string> text_lines(const nlohmann::json& element) {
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

bool holds_structure(const nlohmann::json& array) {
    for (const nlohmann::json& item : array)
        if (item.is_array() || item.is_object()) return true;
    return false;
}

}  // namespace

std::string pointer_token(const std::string& key) {
    std::string out;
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

std::vector<std::string> attribute_references(const std::string& line) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < line.size();) {
        if (line.compare(at, 3, "$${") == 0) {
            at += 3;
        } else if (line.compare(at, 2, "${") == 0) {
            const std::size_t end = line.find('}', at + 2);
            if (end == std::string::npos) break;
            names.push_back(line.substr(at + 2, end - at - 2));
            at = end + 1;
        } else {
            ++at;
        }
    }
    return names;
}

void diff_values(const nlohmann::json& before, const nlohmann::json& after,
                 const std::string& path, std::vector<FieldDiff>* out) {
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
                out->push_back({path + "/" + pointer_token(it.key()), nullptr, it.value(),
                                std::string()});
        }
        return;
    }
    if (before.is_array() && after.is_array() && (holds_structure(before) || holds_structure(after))) {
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
    if (before != after) out->push_back({path, before, after, std::string()});
}

void add_field_differences(CheckResult& result, const hostsim::Part& before,
                           const hostsim::Part& after) {
    std::unordered_set<std::uint32_t> changed;
    for (const ObjectResult& object : result.objects)
        if (object.change == Outcome::changed) changed.insert(object.tag);
    if (changed.empty()) return;

    KeptElements old_elements, new_elements;
    if (!read_elements(result.before, changed, &old_elements) ||
        !read_elements(result.after, changed, &new_elements))
        return;

    for (ObjectResult& object : result.objects) {
        if (object.change != Outcome::changed) continue;
        const auto old_it = old_elements.element.find(object.tag);
        const auto new_it = new_elements.element.find(object.tag);
        if (old_it == old_elements.element.end() || new_it == new_elements.element.end()) continue;
        const auto& old_where = old_elements.where[object.tag];
        const auto& new_where = new_elements.where[object.tag];
        const std::string old_path =
            "/" + old_where.first + "/" + std::to_string(old_where.second);
        const std::string new_path =
            "/" + new_where.first + "/" + std::to_string(new_where.second);
        std::vector<FieldDiff> fields;
        diff_values(old_it->second, new_it->second, old_path, &fields);
        if (new_path != old_path) {
            for (FieldDiff& field : fields)
                field.after_path = new_path + field.path.substr(old_path.size());
        }
        // Attributes the object's texts refer to, in either state, whose value changed.
        std::set<std::string> names;
        for (const nlohmann::json* element : {&old_it->second, &new_it->second})
            for (const std::string& line : text_lines(*element))
                for (const std::string& name : attribute_references(line)) names.insert(name);
        for (const std::string& name : names) {
            const auto b = before.attributes.find(name);
            const auto a = after.attributes.find(name);
            const nlohmann::json old_value =
                b == before.attributes.end() ? nlohmann::json(nullptr) : nlohmann::json(b->second);
            const nlohmann::json new_value =
                a == after.attributes.end() ? nlohmann::json(nullptr) : nlohmann::json(a->second);
            if (old_value != new_value)
                fields.push_back({"/attributes/" + pointer_token(name), old_value, new_value,
                                  std::string()});
        }
        object.fields = std::move(fields);
    }
}

}  // namespace kestal_check
