/*
 * For tests only: the few pieces of hostsim's inside that its own tests look
 * at directly. Nothing outside tests/ includes this header; hostsim's sources
 * get the same declarations through their internal header.
 */
#ifndef HOSTSIM_TESTING_H
#define HOSTSIM_TESTING_H

#include <string>

#include "hostsim/hostsim.h"

namespace hostsim {
namespace internal {

// The UTF-8 a host text holds (an empty string for null).
const std::string& text_utf8(const TEXT_s* text);

// Remembers the file at path (as the part-file reader does for each part it
// reads) so that the file manager never lets a report replace it.
void protect_path(const std::string& path);

// Value of a part attribute, or null when the work part has none of that name.
const std::string* part_attribute(const std::string& name);

}  // namespace internal
}  // namespace hostsim

#endif
