/*
 * Reading part files (JSON, format "kestal-part/1") into a Part description.
 */
#include "hs_internal.h"

namespace hostsim {
Part read_part_file(const std::string& path) { throw PartFileError(path + ": not read"); }
Part parse_part_json(const std::string&, const std::string& file_name) { throw PartFileError(file_name + ": not read"); }
}  // namespace hostsim
