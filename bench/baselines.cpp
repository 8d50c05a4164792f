/*
 * The floor and the dump-and-compare alternative, both over the one walk of
 * scan.h, so that they make exactly the host reads the library makes.
 */
#include "baselines.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "scan.h"

namespace bench {

namespace {

inline uint64_t bits(double value) {
    uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Folds what it is given into a checksum and keeps nothing else.
struct ChecksumVisitor {
    static constexpr bool assemble_text = false;
    uint64_t sum = 0;
    void mix(uint64_t value) { sum = (sum ^ value) * 0x100000001b3ull; }
    void begin(tag_t tag, int type, int subtype) { mix(tag ^ (uint64_t(type) << 32) ^ subtype); }
    void end() {}
    void record(const RecordShape& shape, int, const RecordValues& values) {
        for (int i = 0; i < shape.ints; ++i) mix(values.ints[i]);
        for (int i = 0; i < shape.reals; ++i) mix(bits(values.reals[i]));
        for (int i = 0; i < shape.tags; ++i) mix(values.tags[i]);
    }
    void line(int, int type_and_sequence, int edlines) { mix(type_and_sequence ^ edlines); }
    void edline(const double* r) { mix(bits(r[0]) ^ bits(r[1]) ^ bits(r[2]) ^ bits(r[3])); }
    void arc(const double* r, const double* a) {
        mix(bits(r[0]) ^ bits(r[2]) ^ bits(a[0]) ^ bits(a[1]));
    }
    void text_block(const ANN_TEXT_parms_s& p, int count) {
        mix(p.font ^ count ^ bits(p.char_size));
    }
    void text_unit(TEXT_char_unit_t unit) { mix(unit); }
    void text_value(const TEXT_s* value) { mix(reinterpret_cast<uintptr_t>(value) != 0); }
    void text_block_end() {}
    void retained(bool r) { mix(r); }
    void origin(const double* o) { mix(bits(o[0]) ^ bits(o[1])); }
    void terminator(const Tarsel::Math::Point3& p) { mix(bits(p.x) ^ bits(p.y) ^ bits(p.z)); }
    void text_box(const Tarsel::Math::Point3& l, double length, double height) {
        mix(bits(l.x) ^ bits(length) ^ bits(height));
    }
    void view(const char* name, bool ood, const Tarsel::Math::Point2& r, const double* b) {
        mix(name[0] ^ ood ^ bits(r.x) ^ bits(b[3]));
    }
};

// The same, with the text assembly that the library's text capture must make.
struct AssemblingVisitor : ChecksumVisitor {
    static constexpr bool assemble_text = true;
};

// How a dump writes its numbers: as printf writes them, "%.15g" so that a
// round trip is exact; or as one would write them today, by std::to_chars,
// the shortest text that reads back as the same double (so equal values give
// equal lines and different values different ones), with no format to parse
// and no locale.
enum class Numbers { printf, to_chars };

// Writes what a golden-file dump holds: one line per feature, each led by the
// object's tag so that the sorted dump still groups by object, its numbers
// written as NUMBERS says. Both dumps are frozen references: what they do per
// line stays as it was measured.
template <Numbers numbers>
struct DumpLines {
    static constexpr bool assemble_text = false;
    std::vector<std::string>* out;
    char head[32];
    std::string current;  // the line being built
    char buffer[160];

    void start(const char* what) {
        current.assign(head);
        current += what;
    }
    // With to_chars, format is " %.15g" in every call: one blank, then the value.
    void put(const char* format, double value) {
        if constexpr (numbers == Numbers::printf) {
            int n = std::snprintf(buffer, sizeof buffer, format, value);
            current.append(buffer, static_cast<std::size_t>(n));
        } else {
            (void)format;
            buffer[0] = ' ';
            char* end = std::to_chars(buffer + 1, buffer + sizeof buffer, value).ptr;
            current.append(buffer, static_cast<std::size_t>(end - buffer));
        }
    }
    void put_int(long long value) {
        if constexpr (numbers == Numbers::printf) {
            int n = std::snprintf(buffer, sizeof buffer, " %lld", value);
            current.append(buffer, static_cast<std::size_t>(n));
        } else {
            buffer[0] = ' ';
            char* end = std::to_chars(buffer + 1, buffer + sizeof buffer, value).ptr;
            current.append(buffer, static_cast<std::size_t>(end - buffer));
        }
    }
    void flush() {
        out->push_back(std::move(current));
        current.clear();
    }

    void begin(tag_t tag, int type, int subtype) {
        std::snprintf(head, sizeof head, "%u %d/%d ", tag, type, subtype);
    }
    void end() {}
    void record(const RecordShape& shape, int occurrence, const RecordValues& values) {
        start("record");
        put_int(shape.type);
        put_int(occurrence);
        for (int i = 0; i < shape.ints; ++i) put_int(values.ints[i]);
        for (int i = 0; i < shape.reals; ++i) put(" %.15g", values.reals[i]);
        for (int i = 0; i < shape.tags; ++i) put_int(values.tags[i]);
        flush();
    }
    bool in_line = false;
    int edlines_left = 0;
    void line_done() {
        if (in_line) flush();
        in_line = false;
    }
    void line(int, int type_and_sequence, int edlines) {
        start("line");
        put_int(type_and_sequence);
        put_int(edlines);
        in_line = true;
        edlines_left = edlines;
        if (edlines_left == 0) line_done();
    }
    void edline(const double* r) {
        for (int i = 0; i < 4; ++i) put(" %.15g", r[i]);
        if (--edlines_left == 0) line_done();
    }
    void arc(const double* r, const double* a) {
        start("arc");
        for (int i = 0; i < 3; ++i) put(" %.15g", r[i]);
        for (int i = 0; i < 2; ++i) put(" %.15g", a[i]);
        flush();
    }
    void text_block(const ANN_TEXT_parms_s& p, int count) {
        start("text");
        put_int(p.font);
        put_int(p.density);
        put_int(p.justification);
        put_int(p.color);
        put(" %.15g", p.char_size);
        put_int(count > 0);
        current += ' ';
    }
    // UTF-16 code units to UTF-8, pairing surrogates.
    unsigned pending_high = 0;
    void text_unit(TEXT_char_unit_t unit) {
        unsigned c = unit;
        if (c >= 0xD800 && c < 0xDC00) {
            pending_high = c;
            return;
        }
        if (c >= 0xDC00 && c < 0xE000 && pending_high) {
            c = 0x10000 + ((pending_high - 0xD800) << 10) + (c - 0xDC00);
        }
        pending_high = 0;
        if (c < 0x80) {
            current += static_cast<char>(c);
        } else if (c < 0x800) {
            current += static_cast<char>(0xC0 | (c >> 6));
            current += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            current += static_cast<char>(0xE0 | (c >> 12));
            current += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            current += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            current += static_cast<char>(0xF0 | (c >> 18));
            current += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            current += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            current += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    void text_value(const TEXT_s* value) {
        char* text = nullptr;
        TEXT_to_locale(&text, value);
        if (text) current += text;
        SM_free(text);
    }
    void text_block_end() { flush(); }
    void retained(bool r) {
        start("retained");
        put_int(r);
        flush();
    }
    void origin(const double* o) {
        start("origin");
        for (int i = 0; i < 3; ++i) put(" %.15g", o[i]);
        flush();
    }
    void terminator(const Tarsel::Math::Point3& p) {
        start("terminator");
        put(" %.15g", p.x);
        put(" %.15g", p.y);
        put(" %.15g", p.z);
        flush();
    }
    void text_box(const Tarsel::Math::Point3& l, double length, double height) {
        start("textbox");
        put(" %.15g", l.x);
        put(" %.15g", l.y);
        put(" %.15g", l.z);
        put(" %.15g", length);
        put(" %.15g", height);
        flush();
    }
    void view(const char* name, bool ood, const Tarsel::Math::Point2& r, const double* b) {
        start("view ");
        current += name;
        put_int(ood);
        put(" %.15g", r.x);
        put(" %.15g", r.y);
        for (int i = 0; i < 4; ++i) put(" %.15g", b[i]);
        flush();
    }
};

using DumpVisitor = DumpLines<Numbers::printf>;
using LeanDumpVisitor = DumpLines<Numbers::to_chars>;

unsigned long tag_of_line(const std::string& line) {
    return std::strtoul(line.c_str(), nullptr, 10);
}

}  // namespace

uint64_t bare_scan(bool views) {
    ChecksumVisitor visitor;
    scan_part(views, visitor);
    return visitor.sum;
}

uint64_t required_scan(bool views) {
    AssemblingVisitor visitor;
    scan_part(views, visitor);
    return visitor.sum;
}

std::vector<std::string> dump_part(bool views) {
    std::vector<std::string> lines;
    DumpVisitor visitor;
    visitor.out = &lines;
    scan_part(views, visitor);
    return lines;
}

std::vector<std::string> lean_dump_part(bool views) {
    std::vector<std::string> lines;
    LeanDumpVisitor visitor;
    visitor.out = &lines;
    scan_part(views, visitor);
    return lines;
}

std::size_t diff_dumps(std::vector<std::string>& before, std::vector<std::string>& after) {
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::vector<unsigned long> differing;
    auto a = before.begin(), b = after.begin();
    while (a != before.end() || b != after.end()) {
        if (b == after.end() || (a != before.end() && *a < *b)) {
            differing.push_back(tag_of_line(*a++));
        } else if (a == before.end() || *b < *a) {
            differing.push_back(tag_of_line(*b++));
        } else {
            ++a;
            ++b;
        }
    }
    std::sort(differing.begin(), differing.end());
    return static_cast<std::size_t>(std::unique(differing.begin(), differing.end()) -
                                    differing.begin());
}

}  // namespace bench
