// Result collection: the result model of one check, from the snapshot table's
// keys, the texts the library printed and the report (collect.h).
#include "collect.h"

#include "library_texts.h"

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

    std::vector<TableObject> objects = table_objects(seen.table, seen.texts);
    std::unordered_set<std::uint32_t> recorded_tags, created_tags;
    for (const TableObject& object : objects)
        (object.change == Outcome::created ? created_tags : recorded_tags).insert(object.tag);
    std::unordered_map<std::uint32_t, Identity> identity;
    identify(before, recorded_tags, &identity);
    std::unordered_map<std::uint32_t, Identity> created_identity;
    identify(after, created_tags, &created_identity);

    // A verdict of constant with deletions or creations: the library tolerated them.
    for (TableObject& seen_object : objects) {
        ObjectResult object;
        object.tag = seen_object.tag;
        object.change = seen_object.change;
        object.texts = std::move(seen_object.texts);
        const Identity id =
            object.change == Outcome::created ? created_identity[object.tag] : identity[object.tag];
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
    if (!seen.report_lines.empty()) {
        const std::vector<ReportBlock> blocks = report_blocks(seen.report_lines);
        if (blocks.size() == result.objects.size()) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (blocks[i].heading == outcome_name(result.objects[i].change))
                    result.objects[i].status = blocks[i].status;
            }
        }
    }
    return result;
}

}  // namespace kestal_check
