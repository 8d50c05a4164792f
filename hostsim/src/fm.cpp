/*
 * The host file manager: file specifications and text report files.
 */
#include <string>

#include "hs_internal.h"

namespace hostsim {
namespace {
std::string& last_path() {
    static std::string* path = new std::string;
    return *path;
}
}  // namespace

namespace internal {
void protect_path(const std::string&) {}
void reset_files() { last_path().clear(); }
}  // namespace internal

void fm_fail_open(int) {}
void fm_fail_write(unsigned long, int) {}
void set_report_directory(const std::string&) {}
const std::string& last_opened_path() { return last_path(); }
int open_files() { return 0; }

}  // namespace hostsim

void fm1831(const FSPEC*, const int*, FSPEC*, int* status) { *status = 0; }
void fm1861(const FSPEC*, const int*, FSPEC*, FNAME* name, int* status) {
    name->length = 0;
    *status = 0;
}
void fm1010(const FSPEC*, const int*, const int*, int* handle) { *handle = -1; }
void fm1210(const int*, const int*, const char*, int* status) { *status = -1; }
void fm1400(const int*, const int*, int* status) { *status = 0; }
void fm1930(const int*, C_LINE* line) { line->length = 0; }
