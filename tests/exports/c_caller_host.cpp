// The host side of the C caller: a small part made the work part.
#include <string>

#include "hostsim/hostsim.h"

extern "C" int host_load_example(const char* report_directory) {
    hostsim::reset();
    hostsim::set_report_directory(report_directory);
    hostsim::Part part;
    part.file = "/parts/c_caller.prt";
    part.view(11, "FRONT");
    part.drawing(1, "SHEET 1", {11});
    part.note(101).with_text({"NOTE"});
    hostsim::load(part);
    return 0;
}

extern "C" int host_live_blocks(void) { return static_cast<int>(hostsim::live_blocks()); }

extern "C" const char* host_last_report(void) { return hostsim::last_opened_path().c_str(); }
