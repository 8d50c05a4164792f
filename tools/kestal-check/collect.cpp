// Result collection: the result model of one check, from the snapshot table's
// keys, the texts the library printed and the report (collect.h).
#include "collect.h"

#include <fstream>
#include <unordered_map>
#include <unordered_set>

namespace kestal_check {

namespace {

struct Identity {
    int type = 0;
    int subtype = 0;
};

// Type and subtype of the tags asked for, as the part describes them.
void identify(const hostsim::Part& part, const std::unordered_set<std::uint32_t>& tags,
              std::unordered_map<std::uint32_t, Identity>* found) {
    for (const hostsim::Annotation& a : part.annotations) {
        if (tags.count(a.tag) && !found->count(a.tag)) (*found)[a.tag] = {a.type, a.subtype};
    }
    for (const hostsim::View& v : part.views) {
        if (tags.count(v.tag) && !found->count(v.tag)) (*found)[v.tag] = {HOST_TYPE_VIEW, 0};
    }
}

// The status name in one line of an object's report block: the last word of
// a line "... compare status NAME" or "... compare status : NAME".
std::string status_in_line(const std::string& line) {
    static const std::string kStatus = " compare status ";
    const std::size_t at = line.find(kStatus);
    if (at == std::string::npos) return std::string();
    std::string name = line.substr(at + kStatus.size());
    if (name.rfind(": ", 0) == 0) name.erase(0, 2);
    if (name.empty() || name.find(' ') != std::string::npos) return std::string();
    return name;
}

// The status of each block of the report, in the report's order, with the
// block's heading word (deleted, changed, created). The kind's status line
// follows the object's, so the last one of a block is the most specific.
std::vector<std::pair<std::string, std::string>> report_blocks(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> blocks;
    std::ifstream in(path);
    static const std::string kHeading = "drafting object ";
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (!in_block) {
            if (line.rfind(kHeading, 0) == 0 && line.size() > kHeading.size() + 1 &&
                line.back() == ':') {
                blocks.emplace_back(line.substr(kHeading.size(), line.size() - kHeading.size() - 1),
                                    std::string());
                in_block = true;
            }
        } else if (line.empty()) {
            in_block = false;
        } else {
            const std::string status = status_in_line(line);
            if (!status.empty()) blocks.back().second = status;
        }
    }
    return blocks;
}

}  // namespace

std::string kind_name(int type, int subtype) {
    if (type == HOST_TYPE_ANNOTATION) return subtype == 6 ? "crosshatch" : "note";
    if (type == HOST_TYPE_DIMENSION) return "dimension";
    if (type == HOST_TYPE_VIEW) return "view";
    return "object";
}

CheckResult collect_result(const Observation& seen, const Options& options,
                           const hostsim::Part& before, const hostsim::Part& after) {
    CheckResult result;
    result.constant = seen.constant;
    result.before = options.before;
    result.after = options.after;
    result.part = after.file;
    result.mode = mode_name(options);
    result.report_path = seen.report_path;

    const std::unordered_set<std::uint32_t> deleted(seen.table.not_looked_up.begin(),
                                                    seen.table.not_looked_up.end());
    const std::unordered_set<std::uint32_t> created(seen.table.inserted.begin(),
                                                    seen.table.inserted.end());
    // Texts go to objects the check met again: a text for any other tag
    // cannot be an object's failure text.
    std::unordered_set<std::uint32_t> in_table(seen.table.keys.begin(), seen.table.keys.end());
    std::unordered_map<std::uint32_t, std::vector<std::string>> texts;
    for (const auto& text : seen.texts) {
        if (in_table.count(text.first) && !deleted.count(text.first) && !created.count(text.first))
            texts[text.first].push_back(text.second);
    }

    std::unordered_set<std::uint32_t> recorded_tags, created_tags;
    for (std::uint32_t tag : seen.table.keys) {
        if (created.count(tag)) {
            created_tags.insert(tag);
        } else if (deleted.count(tag) || texts.count(tag)) {
            recorded_tags.insert(tag);
        }
    }
    std::unordered_map<std::uint32_t, Identity> identity;
    identify(before, recorded_tags, &identity);
    std::unordered_map<std::uint32_t, Identity> created_identity;
    identify(after, created_tags, &created_identity);

    // A verdict of constant with deletions or creations: the library tolerated them.
    for (std::uint32_t tag : seen.table.keys) {
        ObjectResult object;
        object.tag = tag;
        Identity id;
        if (created.count(tag)) {
            object.change = Outcome::created;
            id = created_identity[tag];
        } else if (deleted.count(tag)) {
            object.change = Outcome::deleted;
            id = identity[tag];
        } else if (texts.count(tag)) {
            object.change = Outcome::changed;
            object.texts = std::move(texts[tag]);
            id = identity[tag];
        } else {
            continue;
        }
        object.outcome =
            seen.constant && object.change != Outcome::changed ? Outcome::tolerated : object.change;
        object.type = id.type;
        object.subtype = id.subtype;
        object.kind = kind_name(id.type, id.subtype);
        switch (object.change) {
        case Outcome::deleted: ++result.counts.deleted; break;
        case Outcome::created: ++result.counts.created; break;
        default: ++result.counts.changed; break;
        }
        result.objects.push_back(std::move(object));
    }
    result.counts.tested = static_cast<int>(seen.table.keys.size());

    // The report's blocks follow the table's walk over the same objects.
    if (!seen.report_path.empty()) {
        const auto blocks = report_blocks(seen.report_path);
        if (blocks.size() == result.objects.size()) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (blocks[i].first == outcome_name(result.objects[i].change))
                    result.objects[i].status = blocks[i].second;
            }
        }
    }
    return result;
}

}  // namespace kestal_check
