/*
 * The simulated host's own face: what tests, the CLI and the benchmarks use to
 * build a drafting model, make it the work part, inspect the host's state
 * (memory, log, caught exceptions) and inject faults. The library never
 * includes this header; it sees only host/.
 *
 * A model is described in friendly terms (lines with edlines, texts, points);
 * load() turns it into the host records and sub-entities that the library
 * reads. Loading a second description with the same tags is "the update".
 */
#ifndef HOSTSIM_HOSTSIM_H
#define HOSTSIM_HOSTSIM_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace hostsim {

// ---------------------------------------------------------------- model

struct Record {
    std::vector<int> ints;
    std::vector<double> reals;
    std::vector<tag_t> tags;
};

struct Point {
    double x = 0, y = 0, z = 0;
};

struct Edline {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Line {
    int type_and_sequence = 0;
    std::vector<Edline> edlines;
};

struct Arc {
    double cx = 0, cy = 0, radius = 0;
    // One angle record (start, end) each; the library reads the first.
    std::vector<std::array<double, 2>> angles;
};

struct TextBlock {
    int font = 0, density = 0, justification = 0, color = 0;
    double char_size = 0;
    std::vector<std::string> lines;  // UTF-8; ${NAME} refers to a part attribute
    bool unavailable = false;        // the host cannot give this block's text
};

struct Terminator {
    tag_t view = 0;  // the view it lies in, 0 for none
    Point point;     // model coordinates
};

struct TextBox {
    Point location;
    double length = 0, height = 0;
};

enum class DimensionKind { none, plain, sketch, rpo };

// Where an object's description lies in the part file it was read from: the
// byte offset of its opening brace, counted from the first byte of the file
// (a leading byte order mark included), and the length of its text in bytes
// up to and with the closing brace, so that the bytes [offset, offset +
// length) of the file are the object exactly. Both 0 for an object that was
// built, not read. source_positions gives the line and column of an offset.
struct SourceSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Annotation {
    tag_t tag = 0;
    int type = HOST_TYPE_ANNOTATION;
    int subtype = 0;
    std::string class_name;   // empty: the host's default class for the type
    tag_t occurrence_of = 0;  // nonzero: an occurrence of that prototype
    // Records given outright, by record type; a type not given is derived
    // from the friendly fields (origin record, text record, ...).
    std::map<int, std::vector<Record>> records;
    std::vector<Line> lines;
    std::vector<Arc> arcs;
    std::vector<TextBlock> texts;
    Point origin;
    bool retained = false;
    std::vector<Terminator> terminators;
    TextBox text_box;
    DimensionKind dimension = DimensionKind::none;
    // Absent: the host finds no first view; 0: found, without a view.
    std::optional<tag_t> first_view;
    tag_t sheet = 0;
    int algorithm_version = 0;
    bool section_crosshatch = false;
    SourceSpan source;  // where the part file describes it

    // Builder helpers, chainable.
    Annotation& with_line(int type_and_sequence, std::vector<Edline> edlines);
    Annotation& with_arc(double cx, double cy, double radius, double start, double end);
    Annotation& with_text(std::vector<std::string> lines, double char_size = 0.125);
    Annotation& with_terminator(Point point, tag_t view = 0);
    Annotation& at(Point origin);
};

struct Projection {
    std::array<double, 3> x_axis{{1, 0, 0}};
    std::array<double, 3> y_axis{{0, 1, 0}};
    double scale = 1;
    std::array<double, 2> origin{{0, 0}};
};

// Where a model point lies in drawing coordinates under a view's projection:
// MAP_model_point_to_drawing_view answers this, and whatever draws a model
// point on a sheet uses it too, so the two cannot map differently.
Point map_model_point(const Projection& projection, const Point& model);

struct View {
    tag_t tag = 0;
    std::string name;
    bool member = true;
    bool modeling = false;
    bool out_of_date = false;
    std::array<double, 2> reference_point{{0, 0}};
    std::array<double, 4> borders{{0, 0, 0, 0}};
    Projection projection;
    int algorithm_version = 0;
    bool has_member_object = true;
    tag_t occurrence_of = 0;
    std::string class_name;
    SourceSpan source;  // where the part file describes it
};

struct Drawing {
    tag_t tag = 0;
    std::string name;
    std::vector<tag_t> views;
    SourceSpan source;  // where the part file describes it
};

struct Part {
    // The part file it was read from, as the reader was given it; empty for a
    // part that was built. The objects' source spans are byte ranges of it.
    std::string source_path;
    std::string file = "part.prt";
    int release = 41;
    double scale = 1;
    std::string product = "Corvane";
    std::string version = "1.0";
    std::map<std::string, std::string> attributes;
    std::map<std::string, double> defaults;  // customer defaults; absent = unavailable
    std::deque<Drawing> drawings;
    std::deque<View> views;
    std::deque<Annotation> annotations;

    // Builder helpers; references stay valid while more is added.
    Annotation& note(tag_t tag, int subtype = 1);       // type 25
    Annotation& dimension(tag_t tag, int subtype = 1);  // type 26
    View& view(tag_t tag, const std::string& name);
    Drawing& drawing(tag_t tag, const std::string& name, std::vector<tag_t> views = {});
    Annotation* find_annotation(tag_t tag);
    View* find_view(tag_t tag);
};

// A part description that cannot be a model (duplicate tags, dangling
// references, records of the wrong shape). The message names what is wrong.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A part file that cannot be read: the message names the file, the JSON path
// and the problem.
class PartFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text lines as the host's text parser reads them (TC_PARSE_init_search with
// resolve): ${NAME} refers to the part attribute NAME, $${ is the literal
// characters ${, and a ${ never closed is literal. The names referred to, in
// order; and the line with each reference replaced by the attribute's value
// from attributes (kept as written when there is no such attribute), as the
// part would show it.
std::vector<std::string> attribute_references(const std::string& line);
std::string resolve_attributes(const std::string& line,
                               const std::map<std::string, std::string>& attributes);

// ---------------------------------------------------------------- the host

// A fresh host: no work part, no live block, empty log, no flags, no faults,
// checking level 0, debug flags disabled, report directory ".".
void reset();

// Make the described part the work part, replacing any earlier model (the
// memory, the log and the flags stay). Validates first: on ModelError nothing
// changes.
void load(const Part& part);
// The same, taking the part over instead of copying it (a big part is then
// held once); on ModelError the part is left as it was.
void load(Part&& part);
// The same, sharing the part with the caller, who must not change it.
void load(std::shared_ptr<const Part> part);
// No work part.
void unload();

// Read a part file (format "kestal-part/1"); throws PartFileError.
Part read_part_file(const std::string& path);

// A place in a text as an editor shows it: the line from 1 (a line ends
// after each "\n") and the column from 1 in code points (each byte of the
// line before it that is not a UTF-8 continuation byte, 80 to BF, counts).
struct SourcePosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};
// The places of byte offsets into the text (of a source span, say), in the
// order given, in one pass up to the last; an offset past the end is taken
// as the end.
std::vector<SourcePosition> source_positions(const std::string& text,
                                             const std::vector<std::uint64_t>& offsets);
// The same over a file, read only as far as the last offset; throws
// PartFileError "<path>: cannot read the file: <reason>".
std::vector<SourcePosition> source_positions_in_file(const std::string& path,
                                                     const std::vector<std::uint64_t>& offsets);
Part parse_part_json(const std::string& text, const std::string& file_name);
// Writes the part as a part file that reads back into the same part (fields
// at their defaults left out); throws PartFileError for a number that is not
// finite or a text that is no UTF-8, which no part file can hold.
void write_part_json(const Part& part, std::ostream& out);

void set_scale(double scale);  // acom element 130
void set_checking_level(int level);

// ---------------------------------------------------------------- memory

enum class BlockKind {
    alloc,       // SM_alloc
    persistent,  // SM_alloc_persistent, SM_calloc_persistent
    string,      // SM_string_copy, SM_string_append, host strings handed over
    text,        // TEXT_s
    locale,      // TEXT_to_locale, UString::to_locale
    ustring,     // storage of a Tarsel::UString
    host,        // arrays and buffers the host hands over (tags, terminators, lines)
    parser,      // parsers and tokens
    count_
};

std::size_t live_blocks();
std::size_t live_blocks(BlockKind kind);
std::size_t live_bytes();
std::size_t peak_bytes();
// One line per live block: kind, size, allocation number.
std::string describe_live_blocks();
// Fast accounting keeps only counts and sizes (for benchmarks); full
// accounting also guards every block.
void set_fast_accounting(bool fast);

// ---------------------------------------------------------------- the log

const std::string& log_text();
void clear_log();
// The log as the calls that gave it: entry i is the text of the ith
// ERROR_lprintf call since the log was last cleared (log_text() is their
// concatenation). An index past the end gives an empty text.
std::size_t log_entry_count();
std::string log_entry(std::size_t index);
// The format that call was given, so that a reader can tell an entry made by
// one format from a text another format's argument shaped like it. An index
// past the end gives an empty text.
std::string log_entry_format(std::size_t index);
// Also write every log text to this stream (null: keep it in memory only).
void set_log_echo(std::FILE* stream);

// ---------------------------------------------------------------- errors

struct CatchRecord {
    int code = 0;
    std::string message;
    std::string source;  // where it was caught
    int line = 0;
    bool handled = false;
};
// Every exception told where it was caught, in order.
const std::vector<CatchRecord>& caught();

// Codes of the host errors that hostsim raises on its own account.
constexpr int foreign_exception_code = 990001;  // Severe::Convert of a non-host exception
constexpr int bad_argument_code = 990002;       // an argument the operation cannot take
constexpr int out_of_memory_code = 990003;      // the allocator cannot serve the request

// Codes of the host errors that the drafting model and the object manager raise.
namespace model_error {
constexpr int unknown_tag = 991001;    // no entity (or part) has the tag
constexpr int no_record = 991002;      // the entity has no record of that type and number
constexpr int bad_field = 991003;      // fields outside the record, or a record without tag
constexpr int wrong_kind = 991004;     // the entity is not of the kind the operation needs
constexpr int no_text_block = 991005;  // the annotation has no text block of that number
constexpr int deleted_tag = 991006;    // no object for the tag (OM::ThrowDeletedTagError)
constexpr int bad_object =
    991007;  // not an object of the class asked for (OM::ThrowBadObjectError)
}  // namespace model_error

// ---------------------------------------------------------------- faults

// Make the operation (its host name, e.g. "rm503", "SM_alloc") raise a host
// error with the code on its nth call from now (1 = the next call).
void fail_call(const std::string& operation, unsigned long nth, int code);
// Make the operation raise whenever it is called for this tag.
void fail_for_tag(const std::string& operation, tag_t tag, int code);
// Run action inside the nth call from now of the operation, before the
// operation does its work (as a host's own call backs would run): a way in
// for code that calls the library while the library is calling the host.
// Cleared with the faults.
void call_back(const std::string& operation, unsigned long nth, std::function<void()> action);
void clear_faults();
// Calls of each operation since the last reset.
unsigned long calls(const std::string& operation);
std::map<std::string, unsigned long> all_calls();
// Whether an injected fault has fired since the last clear_faults().
bool fault_fired();

// ---------------------------------------------------------------- call trace

// One host operation as it was called: its host name and its tag argument
// (0 for an operation that takes no tag).
struct TraceEntry {
    const char* operation;
    tag_t tag;
};
// While on, every host operation is appended to the trace in call order (off
// costs nothing but a test of the switch). reset() empties the trace and
// leaves the switch as it is, so that a run of many tests can be traced.
void set_trace(bool on);
bool trace_on();
const std::vector<TraceEntry>& trace();
void clear_trace();
// The trace as text, one "operation tag" line per call.
std::string trace_text();
// Writes trace_text() to the file (replacing it); false when it cannot be written.
bool write_trace(const std::string& path);

// File manager failures: fm1010 answers status (negative) instead of a
// handle; the nth fm1210 from now answers status; the next fm1400 answers
// status (the file is closed all the same).
void fm_fail_open(int status);
void fm_fail_write(unsigned long nth, int status);
void fm_fail_close(int status);

// ---------------------------------------------------------------- hash tables

// What happened to a host hash table's keys since mark_hash_table(head):
// the keys it held then (in insertion order) that no successful find has
// asked for since, and the keys inserted since (in order). A snapshot table
// marked after recording thus answers, after a check, which recorded objects
// the check never met again and which it added. Marking again starts afresh;
// a head without a live table raises a host error.
struct HashTableChanges {
    std::vector<uint32_t> not_looked_up;
    std::vector<uint32_t> inserted;
    std::vector<uint32_t> keys;  // every key the table holds now, in the walk's order
};
void mark_hash_table(const HASH_HEAD* head);
HashTableChanges hash_table_changes(const HASH_HEAD* head);

// ---------------------------------------------------------------- files

// File manager statuses (negative; fm1930 gives the text of each).
namespace fm_status {
constexpr int cannot_create = -1;          // the file cannot be created or opened
constexpr int disk_full = -2;              // a write failed for lack of space
constexpr int protected_file = -3;         // the file would replace a part file
constexpr int not_open = -4;               // the handle names no open file
constexpr int bad_name = -5;               // a report name must be a bare name
constexpr int no_directory = -6;           // the report directory cannot be created
constexpr int too_long = -7;               // a file specification or name does not fit
constexpr int bad_option = -8;             // unknown conversion, option, mode or kind
constexpr int write_failed = -9;           // a write or close failed otherwise
constexpr int bad_length = -10;            // a negative line length
constexpr int no_current_directory = -11;  // a relative path, and getcwd fails
constexpr int control_character = -12;     // a file name holds a control character
}  // namespace fm_status

// Where reports are written (created when missing at open).
void set_report_directory(const std::string& directory);
// Full path of the last file the file manager opened, empty if none.
const std::string& last_opened_path();
// The file the file manager opens for a report named name: name and the
// report extension in the report directory, made absolute with its links
// resolved. Empty while that directory cannot be resolved (it does not exist).
std::string report_file_path(const std::string& name);
// Number of files the file manager has open now.
int open_files();
// While on, the file manager keeps, for an observer, the lines of the report
// it opened last as it was given them: one entry per fm1210 call that wrote
// (without the newline the file manager adds), so a line feed inside a
// written text stays inside its entry. Opening a report starts afresh; off
// (the default after reset()) keeps nothing.
void record_report_lines(bool on);
const std::vector<std::string>& report_lines();

// ---------------------------------------------------------------- switches

void set_debug_enabled(bool enabled);  // RDEBUG__enabled
void clear_debug_flags();

// A host whose unit conversion composes what it converts in one call: while
// on, TEXT_cs_unicode_to_utf8 turns an "e" followed by U+0301 (combining
// acute accent) into the one character U+00E9, so a run of units no longer
// converts to the concatenation of its units' conversions. For tests of what
// the text capture assumes of its host; off by default and after reset().
void set_composing_conversion(bool on);

}  // namespace hostsim

#endif
