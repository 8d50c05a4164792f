/*
 * The simulated object manager: host objects behind tags, class ids and
 * the class tree, class checks and the debug names of objects.
 */
#include "hs_internal.h"

namespace Tarsel {
const short ANNOT_annotationClassId = 2;
ANNOT_annotation::~ANNOT_annotation() {}
namespace Drawing {
ViewMember::~ViewMember() {}
ViewMember* ViewMember::GetViewMemberObject(tag_t) { return nullptr; }
}  // namespace Drawing
namespace OM {
const short Object::ThisClassId = 1;
Object::~Object() {}
bool IsSubClass(short classId, short baseClassId) { return classId == baseClassId; }
void ThrowDeletedTagError(tag_t, const char*) { ERROR_raise(__FILE__, __LINE__, 1, "deleted tag"); }
void ThrowBadObjectError(tag_t, const char*) { ERROR_raise(__FILE__, __LINE__, 1, "bad object"); }
namespace UserObjectName {
UString Get(tag_t) { return UString(); }
}  // namespace UserObjectName
}  // namespace OM
}  // namespace Tarsel

const char* OM_ask_debug_class_name_of_tag(tag_t) { return nullptr; }
const char* OM_ask_debug_object_name(const void*) { return "unknown"; }
Tarsel::OM::Object* TAG_ask_pointer_of_tag(tag_t) { return nullptr; }
void OM_check_tag_class(tag_t, short) {}
Tarsel::OM::Object* OM_check_ptr_class(const char*, int, Tarsel::OM::Object* object, short) { return object; }
