/*
 * The two references the library is measured against: the bare scan (every
 * host read once, nothing kept: the floor) and the text dump that a golden-file
 * test would make before and after, then sort and compare.
 */
#ifndef KESTAL_BENCH_BASELINES_H
#define KESTAL_BENCH_BASELINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Reads every compared object of the work part once; returns a checksum of
// what it read so that nothing can be left out.
uint64_t bare_scan(bool views);

// The bare scan plus the host work the library's text capture must do on top
// of the reads (each character token converted by itself, copied and appended;
// lines to locale strings and back): what bounds the recording from below.
uint64_t required_scan(bool views);

// One text line per compared feature of every object (records, lines with
// their edlines, arcs, text blocks, terminators, text box, origin and retained
// state, views), each line led by the object's tag.
std::vector<std::string> dump_part(bool views);

// The same dump with numbers written by std::to_chars (shortest round trip)
// instead of "%.15g": the alternative as one would write it today.
std::vector<std::string> lean_dump_part(bool views);

// Sorts both dumps and compares them; the number of objects (tags) that have a
// line on one side only: changed, deleted and created objects together.
std::size_t diff_dumps(std::vector<std::string>& before, std::vector<std::string>& after);

}  // namespace bench

#endif
