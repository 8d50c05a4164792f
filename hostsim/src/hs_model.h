/*
 * What the drafting model, the object manager and the part file loader share
 * inside hostsim: the loaded model (entities by tag and by type), the record
 * layouts the library knows, the class tree, and the validation of a Part.
 */
#ifndef HOSTSIM_HS_MODEL_H
#define HOSTSIM_HS_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hs_internal.h"
#include "hs_tag_map.h"

namespace hostsim {
namespace internal {

// ---- Record types the library reads, with their fixed field counts.
constexpr int record_origin = 1901218;    // 0x1D02A2: 1 int, 7 reals
constexpr int record_display = 1787330;   // 0x1B45C2: 3 ints, 6 reals
constexpr int record_line = 1275265731;   // 0x4C0302C3: 2 ints, 1 tag
constexpr int record_arc = 1276052003;    // 0x4C0F0223: 2 ints, 3 reals, 1 tag
constexpr int record_angles = 201852512;  // 0xC080660: 2 reals, on an arc entity
constexpr int record_edline = 202376768;  // 0xC100640: 4 reals, on a line entity

struct RecordLayout {
    int type;
    int ints, reals, tags;
};
// The layout of one of the twelve known record types, or null for a free-form type.
const RecordLayout* known_record_layout(int type);

// ---- Entity types of the hidden sub-entities (never 25, 26, 60 or 62).
constexpr int entity_type_line = 3;
constexpr int entity_type_arc = 5;

enum class EntityKind : uint8_t { drawing, view, annotation, line, arc };

// One entity of the work part. Lines and arcs point into their annotation.
struct Entity {
    tag_t tag = 0;
    int type = 0;
    int subtype = 0;
    EntityKind kind = EntityKind::drawing;
    uint32_t index = 0;  // into the part's drawings, views or annotations (owner for line/arc)
    uint32_t sub = 0;    // line or arc number within the annotation, from 0
    uint32_t pos = 0;    // position in the creation list of its type
    short class_id = 0;
    Tarsel::OM::Object* object = nullptr;  // made on first use
};

// The loaded work part and everything derived from it.
struct Model {
    explicit Model(std::shared_ptr<const Part> described)
        : held(std::move(described)), part(*held) {}
    std::shared_ptr<const Part> held;  // shared with the caller that loaded it, never changed
    const Part& part;
    tag_t part_tag = 0;
    std::vector<Entity> entities;                         // creation order
    TagTable<uint32_t> by_tag;                            // tag -> index into entities
    std::unordered_map<int, std::vector<tag_t>> by_type;  // creation order per type
    std::vector<std::vector<tag_t>> line_tags;            // per annotation
    std::vector<std::vector<tag_t>> arc_tags;             // per annotation
    std::vector<tag_t> view_drawing;  // per view: first drawing listing it, or 0
    std::vector<short> view_class;    // per view: class of its object
    std::vector<std::unique_ptr<Tarsel::OM::Object>> objects;       // owned host objects
    std::vector<std::unique_ptr<Tarsel::OM::Object>> view_members;  // per view, made on first use
};

// The current model, or null when there is no work part.
Model* model();
// The entity of a tag, or null.
Entity* find_entity(tag_t tag);

// Checks that the part can be a model; throws ModelError naming the object.
void validate_part(const Part& part);

// ---- Class tree of the host objects (objects.cpp).
constexpr short class_object = 1;
constexpr short class_annotation = 2;
constexpr short class_note = 3;
constexpr short class_dimension = 4;
constexpr short class_drawing = 5;
constexpr short class_view = 6;
constexpr short class_view_member = 7;
constexpr short class_entity = 8;

// The class id of a class name, or 0 when hostsim has no class of that name.
short class_of_name(const std::string& name);
// The name of a class id, or null.
const char* name_of_class(short class_id);

// The host object of an entity, made on first use and owned by the model.
Tarsel::OM::Object* object_of(Model& model, Entity& entity);
// The view member object of a view (index into the part's views), made on first use.
Tarsel::OM::Object* view_member_of(Model& model, uint32_t view_index);
// Forgets every host object of the model (before the model goes).
void forget_objects();

}  // namespace internal
}  // namespace hostsim

#endif
