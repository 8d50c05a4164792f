/*
 * The library's wording as the tool reads it back: the log's object texts,
 * the report's blocks and status lines, the snapshot table's keys.
 */
#include "library_texts.h"

#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace kestal_check {

namespace {

// The report's wording. A block opens with its heading, then the object's
// lines: the host's debug name, "Origin X Y" when the object has an origin
// record, "Draft object compare status NAME" when its status is not 0, then
// the kind's lines (an annotation's text lines, then "Ann compare status :
// NAME"; a view's "View compare status : NAME"); an empty line closes it.
const std::string kHeading = "drafting object ";
const std::string kOriginLine = "Origin ";
const std::string kObjectStatus = "Draft object compare status ";
const std::string kKindStatus[] = {"Ann compare status : ", "View compare status : "};
// An annotation's text line is written as "string Value: TEXT" when that fits
// in 132 bytes, else as the text alone, which then has at least 119 bytes.
const std::string kTextPrefix = "string Value: ";
constexpr std::size_t kReportLineLimit = 132;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a report line can carry an annotation's text.
bool may_be_text(const std::string& line) {
    return starts_with(line, kTextPrefix) || line.size() + kTextPrefix.size() > kReportLineLimit;
}

// The name after prefix when the line is prefix + one word, else empty.
std::string status_after(const std::string& line, const std::string& prefix) {
    if (!starts_with(line, prefix) || line.size() == prefix.size()) return std::string();
    const std::string name = line.substr(prefix.size());
    return name.find_first_of(" \t\n") == std::string::npos ? name : std::string();
}

// The status of one block's lines (after its heading, before its empty line).
std::string block_status(const std::vector<std::string>& lines, std::size_t begin,
                         std::size_t end) {
    std::size_t at = begin + 1;  // past the host's debug name
    if (at < end && starts_with(lines[at], kOriginLine)) ++at;
    std::string status;
    if (at < end) {
        status = status_after(lines[at], kObjectStatus);
        if (!status.empty()) ++at;
    }
    // The kind's status line is the block's last, and never a text line.
    if (at < end && !may_be_text(lines[end - 1])) {
        for (const std::string& prefix : kKindStatus) {
            const std::string kind = status_after(lines[end - 1], prefix);
            if (!kind.empty()) status = kind;
        }
    }
    return status;
}

// The tag of "Object = N" as the library prints it: a signed decimal of the
// 32-bit tag; false for anything else.
bool parse_tag(const std::string& number, std::uint32_t* tag) {
    const std::size_t sign = !number.empty() && number[0] == '-' ? 1 : 0;
    if (sign == number.size() || number.size() - sign > 10) return false;
    for (std::size_t d = sign; d < number.size(); ++d)
        if (number[d] < '0' || number[d] > '9') return false;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *tag = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    return true;
}

}  // namespace

std::vector<ObjectText> object_texts_from_log(std::size_t first) {
    // The library's one call for an object's text: the text, then its tag
    // after the marker. Only an entry of this format is an object's text; in
    // it the marker's last occurrence is the format's own, as the tag's
    // digits cannot hold it.
    static const std::string kObjectTextFormat = "%s\nObject = %d\n";
    static const std::string kMarker = "\nObject = ";
    std::vector<ObjectText> texts;
    const std::size_t count = hostsim::log_entry_count();
    for (std::size_t i = first; i < count; ++i) {
        if (hostsim::log_entry_format(i) != kObjectTextFormat) continue;
        std::string entry = hostsim::log_entry(i);
        if (entry.size() < kMarker.size() + 2 || entry.back() != '\n') continue;
        const std::size_t at = entry.rfind(kMarker);
        if (at == std::string::npos) continue;
        std::uint32_t tag = 0;
        const std::size_t digits = at + kMarker.size();
        if (!parse_tag(entry.substr(digits, entry.size() - 1 - digits), &tag)) continue;
        entry.resize(at);
        texts.emplace_back(tag, std::move(entry));
    }
    return texts;
}

std::vector<TableObject> table_objects(const hostsim::HashTableChanges& table,
                                       const std::vector<ObjectText>& texts) {
    const std::unordered_set<std::uint32_t> deleted(table.not_looked_up.begin(),
                                                    table.not_looked_up.end());
    const std::unordered_set<std::uint32_t> created(table.inserted.begin(), table.inserted.end());
    const std::unordered_set<std::uint32_t> in_table(table.keys.begin(), table.keys.end());
    std::unordered_map<std::uint32_t, std::vector<std::string>> given;
    for (const ObjectText& text : texts) {
        if (in_table.count(text.first) && !deleted.count(text.first) && !created.count(text.first))
            given[text.first].push_back(text.second);
    }
    std::vector<TableObject> objects;
    for (std::uint32_t tag : table.keys) {
        TableObject object;
        object.tag = tag;
        if (created.count(tag)) {
            object.change = Outcome::created;
        } else if (deleted.count(tag)) {
            object.change = Outcome::deleted;
        } else if (given.count(tag)) {
            object.change = Outcome::changed;
            object.texts = std::move(given[tag]);
        } else {
            continue;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

std::vector<ReportBlock> report_blocks(const std::vector<std::string>& lines) {
    std::vector<ReportBlock> blocks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!starts_with(line, kHeading) || line.size() <= kHeading.size() + 1 ||
            line.back() != ':')
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !lines[end].empty()) ++end;
        blocks.push_back({line.substr(kHeading.size(), line.size() - kHeading.size() - 1),
                          block_status(lines, i + 1, end)});
        i = end;
    }
    return blocks;
}

}  // namespace kestal_check
