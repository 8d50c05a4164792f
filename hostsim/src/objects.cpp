/*
 * The simulated object manager: a host object behind every entity's tag, the
 * class tree with its ids and names, the class checks, user names and the
 * debug names of objects and addresses. Annotation objects answer the four
 * virtual operations of the annotation class from the model.
 */
#include <string>
#include <unordered_map>

#include "hs_model.h"

using namespace hostsim;
using namespace hostsim::internal;

namespace hostsim {
namespace internal {
namespace {

// Rows link upwards by id, not by pointer, so an ancestor is found by another lookup. This relies
// on no class using id 0.
struct ClassInfo {
    short id;
    const char* name;
    short parent;  // 0 for the root
};

// The class tree: every class derives from the object class.
const ClassInfo class_table[] = {
    {class_object, "OM_object", 0},
    {class_annotation, "ANNOT_annotation", class_object},
    {class_note, "ANNOT_note", class_annotation},
    {class_dimension, "ANNOT_dimension", class_annotation},
    {class_drawing, "DRAWING_sheet", class_object},
    {class_view, "DRAWING_view", class_object},
    {class_view_member, "DRAWING_view_member", class_object},
    {class_entity, "RM_entity", class_object},
};

// Null means the id has no row. That includes the root's parent 0, which is how the walk in
// is_sub_class ends.
const ClassInfo* class_info(short id) {
    for (const ClassInfo& c : class_table)
        if (c.id == id) return &c;
    return nullptr;
}

// A class counts as a subclass of itself. For class_note against class_drawing the walk visits
// class_note, class_annotation and class_object, then parent 0 finds no row and the answer is
// false. An id without a row is a subclass of nothing, not even of itself.
bool is_sub_class(short id, short base) {
    for (const ClassInfo* c = class_info(id); c; c = class_info(c->parent))
        if (c->id == base) return true;
    return false;
}

// Every live host object, by address, with the tag it belongs to: class
// checks and debug names must recognise objects without trusting the pointer.
std::unordered_map<const void*, tag_t>& registry() {
    // Allocated once and never deleted, so the map is not destroyed at program exit and code
    // running that late can still use it.
    static std::unordered_map<const void*, tag_t>* objects =
        new std::unordered_map<const void*, tag_t>;
    return *objects;
}

// An annotation or dimension. Its class id may name a class outside the
// annotation branch (to let class checks fail); its operations still answer.
class AnnotationObject final : public Tarsel::ANNOT_annotation {
public:
    // Keeps the index of the annotation, not its address, so the object copies no annotation data
    // and each operation reads the model's present values.
    AnnotationObject(short class_id, tag_t tag, uint32_t index)
        : ANNOT_annotation(class_id), m_tag(tag), m_index(index) {}

    // Each call with a non-empty list hands out a newly allocated block and returns the number of
    // entries in it. With no terminators the caller gets a null buffer and 0, and nothing is
    // allocated.
    int askTerminators(ANNOT_terminator_s** buffer) const override {
        HS_ENTER_TAG("ANNOT_annotation::askTerminators", m_tag);
        const std::vector<Terminator>& list = annotation().terminators;
        *buffer = nullptr;
        if (list.empty()) return 0;
        auto* out = static_cast<ANNOT_terminator_s*>(
            alloc_block(list.size() * sizeof(ANNOT_terminator_s), BlockKind::host, true));
        for (std::size_t i = 0; i < list.size(); ++i) {
            out[i].view = list[i].view;
            out[i].point[0] = list[i].point.x;
            out[i].point[1] = list[i].point.y;
            out[i].point[2] = list[i].point.z;
        }
        *buffer = out;
        return int(list.size());
    }

    int askAlgorithmVersion() const override {
        HS_ENTER_TAG("ANNOT_annotation::askAlgorithmVersion", m_tag);
        return annotation().algorithm_version;
    }

    void askOrigin(double origin[3]) const override {
        HS_ENTER_TAG("ANNOT_annotation::askOrigin", m_tag);
        const Point& p = annotation().origin;
        origin[0] = p.x;
        origin[1] = p.y;
        origin[2] = p.z;
    }

    // All three pointers are written without a null test, so the caller must pass valid ones.
    void askTextBox(Tarsel::Math::Point3* location, double* length, double* height) const override {
        HS_ENTER_TAG("ANNOT_annotation::askTextBox", m_tag);
        const TextBox& box = annotation().text_box;
        location->x = box.location.x;
        location->y = box.location.y;
        location->z = box.location.z;
        *length = box.length;
        *height = box.height;
    }

private:
    // Looked up through model() on every call. The index must lie within the current model's
    // annotations, as no range check is made here.
    const Annotation& annotation() const { return model()->part.annotations[m_index]; }
    tag_t m_tag;
    uint32_t m_index;
};

// Views, drawings and the hidden line and arc entities.
class PlainObject final : public Tarsel::OM::Object {
public:
    explicit PlainObject(short class_id) : Object(class_id) {}
};

class ViewMemberObject final : public Tarsel::Drawing::ViewMember {
public:
    explicit ViewMemberObject(short version) : ViewMember(class_view_member, version) {}
};

std::string tag_text(tag_t tag) { return std::to_string(tag); }

// Does not return, which OM_check_tag_class relies on when it goes on to use the entity. Tag 42
// with the name ANNOT_note gives "object 42 of class ANNOT_note has been deleted"; a null name
// prints as "?".
[[noreturn]] void raise_deleted(const char* source, int line, tag_t tag, const char* class_name) {
    std::string text = "object " + tag_text(tag) + " of class " + (class_name ? class_name : "?") +
                       " has been deleted";
    ERROR_raise(source, line, model_error::deleted_tag, text.c_str());
}

[[noreturn]] void raise_bad_object(const char* source, int line, const std::string& text) {
    ERROR_raise(source, line, model_error::bad_object, text.c_str());
}

// The result points either to a name in the table or into scratch, so scratch must live as long as
// the result is used. A message naming two classes needs two scratch strings, or the second name
// could overwrite the first.
const char* class_name_or_id(short id, std::string& scratch) {
    if (const char* name = name_of_class(id)) return name;
    scratch = "class " + std::to_string(id);
    return scratch.c_str();
}

}  // namespace

// The match is exact, including case. 0 stands for an unknown name.
short class_of_name(const std::string& name) {
    for (const ClassInfo& c : class_table)
        if (name == c.name) return c.id;
    return 0;
}

// The text is a literal of the class table: it stays valid for the whole run and must not be
// freed.
const char* name_of_class(short class_id) {
    const ClassInfo* c = class_info(class_id);
    return c ? c->name : nullptr;
}

// The object is made on first request and kept in the entity, so later calls for the same entity
// return the same address. The model owns it; the entity and the registry hold only plain
// pointers.
Tarsel::OM::Object* object_of(Model& m, Entity& e) {
    if (e.object) return e.object;
    std::unique_ptr<Tarsel::OM::Object> made;
    if (e.kind == EntityKind::annotation)
        made.reset(new AnnotationObject(e.class_id, e.tag, e.index));
    else
        made.reset(new PlainObject(e.class_id));
    registry().emplace(made.get(), e.tag);
    e.object = made.get();
    // Comes last because the move empties made, whose address the registry and the entity need
    // first.
    m.objects.push_back(std::move(made));
    return e.object;
}

// Separate from object_of: a view can have both a plain object and a member object, registered at
// different addresses under the same tag.
Tarsel::OM::Object* view_member_of(Model& m, uint32_t view_index) {
    std::unique_ptr<Tarsel::OM::Object>& slot = m.view_members[view_index];
    if (!slot) {
        const View& v = m.part.views[view_index];
        // The version is taken when the object is made. As the slot is then reused, a later change
        // of the view's algorithm_version does not reach it, unlike an annotation's, which is read
        // at each call.
        slot.reset(new ViewMemberObject(short(v.algorithm_version)));
        registry().emplace(slot.get(), v.tag);
    }
    return slot.get();
}

// Must go together with discarding the objects. A leftover address would let OM_check_ptr_class
// call into a destroyed object, while an entity that keeps its object after this call would have
// that object refused as unknown.
void forget_objects() { registry().clear(); }

}  // namespace internal
}  // namespace hostsim

namespace Tarsel {

const short ANNOT_annotationClassId = class_annotation;

ANNOT_annotation::~ANNOT_annotation() {}

namespace Drawing {
ViewMember::~ViewMember() {}

// Null for a view without member object, another entity or an unknown tag.
ViewMember* ViewMember::GetViewMemberObject(tag_t view) {
    HS_ENTER_TAG("Drawing::ViewMember::GetViewMemberObject", view);
    Entity* e = find_entity(view);
    // The kind is tested before the index is used, since the index counts within the list of the
    // entity's own kind.
    if (!e || e->kind != EntityKind::view) return nullptr;
    if (!model()->part.views[e->index].has_member_object) return nullptr;
    // The downcast holds because view_member_of fills an empty slot with a ViewMemberObject.
    return static_cast<ViewMember*>(view_member_of(*model(), e->index));
}
}  // namespace Drawing

namespace OM {

const short Object::ThisClassId = class_object;

Object::~Object() {}

bool IsSubClass(short classId, short baseClassId) {
    HS_ENTER("OM::IsSubClass");
    return is_sub_class(classId, baseClassId);
}

// Raises unconditionally: whether the tag is really gone is for the caller to establish.
void ThrowDeletedTagError(tag_t tag, const char* className) {
    HS_ENTER_TAG("OM::ThrowDeletedTagError", tag);
    raise_deleted("OM", 0, tag, className);
}

void ThrowBadObjectError(tag_t tag, const char* className) {
    HS_ENTER_TAG("OM::ThrowBadObjectError", tag);
    raise_bad_object(
        "OM", 0, "object " + tag_text(tag) + " is not of class " + (className ? className : "?"));
}

namespace UserObjectName {
// The name of a view or drawing; an empty name for anything else.
UString Get(tag_t tag) {
    HS_ENTER_TAG("OM::UserObjectName::Get", tag);
    Entity* e = find_entity(tag);
    if (e && e->kind == EntityKind::view)
        return UString(model()->part.views[e->index].name.c_str());
    if (e && e->kind == EntityKind::drawing)
        return UString(model()->part.drawings[e->index].name.c_str());
    return UString();
}
}  // namespace UserObjectName

}  // namespace OM
}  // namespace Tarsel

const char* OM_ask_debug_class_name_of_tag(tag_t tag) {
    HS_ENTER_TAG("OM_ask_debug_class_name_of_tag", tag);
    Entity* e = find_entity(tag);
    // Null has two causes: an unknown tag, or an entity whose class id has no row in the table.
    return e ? name_of_class(e->class_id) : nullptr;
}

// Deterministic texts only (no address, no allocation number), since reports
// and logs print them.
const char* OM_ask_debug_object_name(const void* object) {
    HS_ENTER("OM_ask_debug_object_name");
    // One buffer serves all calls, so a returned text holds only until the next call. Copy it
    // before asking for a second name.
    static std::string* text = new std::string;
    // The lookup compares addresses only, so the pointer is not followed until it is found.
    auto it = registry().find(object);
    if (it != registry().end()) {
        std::string scratch;
        // The registry's keys were stored from base class pointers, so casting the same address
        // back to that class is exact.
        short id = static_cast<const Tarsel::OM::Object*>(object)->askClassId();
        *text =
            std::string(class_name_or_id(id, scratch)) + " object of tag " + tag_text(it->second);
        return text->c_str();
    }
    BlockKind kind;
    std::size_t size = 0;
    unsigned long number = 0;
    // Reached only for addresses that are no registered object. A block of 48 bytes reads "host
    // block of 48 bytes".
    if (object && block_kind(object, &kind, &size, &number)) {
        *text = "host block of " + std::to_string(size) + " bytes";
        return text->c_str();
    }
    return "no host object";
}

// May create the object, so even a plain query can add to the model and the registry.
Tarsel::OM::Object* TAG_ask_pointer_of_tag(tag_t tag) {
    HS_ENTER_TAG("TAG_ask_pointer_of_tag", tag);
    Entity* e = find_entity(tag);
    return e ? object_of(*model(), *e) : nullptr;
}

// Returns normally only if the tag exists and its class is classId or derives from it. A dimension
// with tag 5 checked against class_note raises "object 5 is a ANNOT_dimension, not a ANNOT_note".
void OM_check_tag_class(tag_t tag, short classId) {
    HS_ENTER_TAG("OM_check_tag_class", tag);
    Entity* e = find_entity(tag);
    std::string want, have;
    if (!e) raise_deleted("OM_check_tag_class", 0, tag, class_name_or_id(classId, want));
    if (!is_sub_class(e->class_id, classId))
        raise_bad_object("OM_check_tag_class", 0,
                         "object " + tag_text(tag) + " is a " +
                             class_name_or_id(e->class_id, have) + ", not a " +
                             class_name_or_id(classId, want));
}

// The object is trusted only when the registry knows it.
Tarsel::OM::Object* OM_check_ptr_class(const char* source, int line, Tarsel::OM::Object* object,
                                       short classId) {
    HS_ENTER("OM_check_ptr_class");
    std::string want, have;
    // Null is mapped to the end iterator, so null and unknown addresses share one refusal and
    // differ only in its wording.
    auto it = object ? registry().find(object) : registry().end();
    if (it == registry().end())
        raise_bad_object(source, line,
                         std::string(object ? "an unknown address" : "a null object") +
                             " is not a host object of class " + class_name_or_id(classId, want));
    // The object's own method is called only after the lookup has succeeded; moving this test up
    // would follow an arbitrary pointer.
    if (!is_sub_class(object->askClassId(), classId))
        raise_bad_object(source, line,
                         "object " + tag_text(it->second) + " is a " +
                             class_name_or_id(object->askClassId(), have) + ", not a " +
                             class_name_or_id(classId, want));
    return object;
}
