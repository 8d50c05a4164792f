/*
 * object_of_tag's wrong-class error. Every object of the simulated host
 * derives from the object base class, so this suite stands in front of the
 * host's class test: when told to, it answers "not a subclass" for one
 * class id, and otherwise asks the host's own. 64-bit build only.
 */
#ifndef KESTAL_BUILD32

#include <dlfcn.h>

#include "uad_debug.h"
#include "uad_fixture.h"

namespace {

// The class id the stand-in refuses; 0 refuses none.
short refused_class = 0;

}  // namespace

namespace Tarsel {
namespace OM {

// Links ahead of the host's definition for the library objects of this
// executable only; the host's own is reached through the dynamic linker.
bool IsSubClass(short classId, short baseClassId) {
    if (refused_class != 0 && classId == refused_class) return false;
    using Fn = bool (*)(short, short);
    static Fn host = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "_ZN6Tarsel2OM10IsSubClassEss"));
    if (!host) {
        ADD_FAILURE() << "the host's IsSubClass is not reachable";
        return false;
    }
    return host(classId, baseClassId);
}

}  // namespace OM
}  // namespace Tarsel

namespace {

class UadClassTest : public UadTest {
protected:
    void TearDown() override {
        refused_class = 0;
        UadTest::TearDown();
    }
};

TEST_F(UadClassTest, ObjectOfAnotherBaseClassRaises) {
    hostsim::Part part;
    part.view(101, "TOP");
    hostsim::Annotation& note = part.note(3001);
    note.algorithm_version = 7;
    hostsim::load(part);

    Tarsel::OM::Object* object = TAG_ask_pointer_of_tag(3001);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object_of_tag(3001), object) << "the stand-in answers as the host does";

    refused_class = object->askClassId();
    try {
        object_of_tag(3001);
        ADD_FAILURE() << "no error for an object of another base class";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::model_error::bad_object);
    }
    EXPECT_EQ(hostsim::calls("OM::ThrowBadObjectError"), 1u);

    // A dump of such a record lets the error pass and holds nothing.
    switches(true, true);
    hostsim::clear_log();
    ann_data_s record{};
    record.tag = 3001;
    EXPECT_THROW(PrintDebugObjectData(&record, false), Tarsel::Error::Exception);
    EXPECT_EQ(hostsim::log_text(), "");
}

}  // namespace

#endif /* KESTAL_BUILD32 */
