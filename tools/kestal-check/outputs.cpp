// The outputs written from a result: the text list, JUnit and workflow
// annotations (outputs.h).
#include "outputs.h"

#include <algorithm>
#include <sstream>

#include "fields.h"
#include "options.h"
#include "text.h"

namespace kestal_check {

namespace {

// Gives the counts without a verdict; verdict_line puts them in its brackets, so the text reaches
// the verdict line and the JUnit verdict case in the same words.
std::string counts_text(const Counts& counts) {
    return std::to_string(counts.deleted) + " deleted, " + std::to_string(counts.changed) +
           " changed, " + std::to_string(counts.created) + " created; " +
           std::to_string(counts.tested) + " drafting objects tested";
}

// "dimension 3001"
std::string object_name(const ObjectResult& object) {
    // Also the name of the object's JUnit test case and a padded column of object_list: another
    // wording here renames the cases from one run to the next.
    return object.kind + " " + std::to_string(object.tag);
}

// A drawing coordinate as the tool prints it: its shortest exact form.
std::string coordinate(double value) { return shortest_number(nlohmann::json(value)); }

std::string named(const char* what, const Named& named) {
    // Tag 0 means there is none, whatever the name holds: an object outside each view's borders
    // reads "no view", without quotes.
    if (named.tag == 0) return std::string("no ") + what;
    return std::string(what) + " " + std::to_string(named.tag) + " \"" +
           terminal_text(named.name, false) + "\"";
}

// Where an object lies, in one line: sheet 1000 "SHEET 1", view 1001
// "FRONT@1", at (110, 116); empty when its part file does not describe it.
std::string place_text(const ObjectResult& object, bool with_position) {
    // An object its part file does not describe gives an empty text, which content_text takes as
    // having nothing to say.
    const Place& place = object.place;
    if (!place.found) return std::string();
    std::string out = named("sheet", place.sheet) + ", " + named("view", place.view);
    // Only a position of exactly two numbers is printed; an empty one is left out, so neither
    // index below can run past the end.
    if (with_position && place.position.size() == 2)
        out +=
            ", at (" + coordinate(place.position[0]) + ", " + coordinate(place.position[1]) + ")";
    return out;
}

// The workflow command's position properties: ",line=L,col=C" where the
// object's description starts, else empty.
std::string source_position(const ObjectResult& object) {
    // Lines count from 1, so 0 can stand for unknown, and the column is then not used. The leading
    // comma is needed because workflow_command appends this directly after the file property.
    if (object.place.line == 0) return std::string();
    return ",line=" + std::to_string(object.place.line) +
           ",col=" + std::to_string(object.place.column);
}

}  // namespace

std::string content_text(const ObjectResult& object) {
    // The position is asked for only when there is no content: with content, the origin printed
    // below already says where the object is.
    const std::string place = place_text(object, !object.has_content);
    // An empty place drops the texts and the origin too, so an object its part file does not
    // describe gives an empty line even when has_content is set.
    if (!object.has_content || place.empty()) return place;
    std::string out;
    // Each text brings its own trailing space, so the word "origin" can follow directly, also when
    // there are no texts.
    for (const std::string& text : object.content.texts)
        out += "\"" + terminal_text(text, false) + "\" ";
    out += "origin (";
    // Prints as many coordinates as there are: three for an annotation, two for a view's reference
    // point.
    for (std::size_t i = 0; i < object.content.origin.size(); ++i)
        out += (i ? ", " : "") + coordinate(object.content.origin[i]);
    return out + "), " + place;
}

namespace {

// Where the object's description starts in its part file, in front of what
// else is said of where it lies: "FILE:LINE:COL: " as compilers write it, so
// that an editor or a terminal can jump there; where alone without a line.
std::string source_text(const ObjectResult& object, const std::string& where) {
    // Without a line, the file name is left out as well, since FILE alone gives no place to jump
    // to.
    if (object.place.line == 0) return where;
    const std::string source = object.place.file + ":" + std::to_string(object.place.line) + ":" +
                               std::to_string(object.place.column);
    return where.empty() ? source : source + ": " + where;
}

// "new", "known" or "known, changed again".
std::string since_text(const ObjectResult& object) {
    // Callers test that since is not empty first; the suffix is added without looking at it.
    return object.since + (object.changed_again ? ", changed again" : "");
}

// What a person reads about one object: its outcome, the library's texts,
// where it lies (with_source: after where it starts, as the text list says
// it; a workflow command has that as its properties) and the fields that
// differ.
std::string object_details(const ObjectResult& object, bool with_source) {
    // Each part is optional and ends in its own newline, so the result may be empty or end in one.
    // github_annotations strips the end and falls back to its title; junit_xml takes the text as
    // it is.
    std::string text;
    if (object.outcome == Outcome::tolerated) {
        text += std::string("remade crosshatch tolerated: ") + outcome_name(object.change) + "\n";
    }
    if (!object.status.empty()) text += "status: " + object.status + "\n";
    for (const std::string& t : object.texts) {
        // Works on a copy, as the result is const. Only newlines at the two ends go: "\n\nabc\n"
        // becomes "abc", while line breaks inside a text stay.
        std::string trimmed = t;
        while (!trimmed.empty() && trimmed.front() == '\n') trimmed.erase(0, 1);
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        text += trimmed + "\n";
    }
    const std::string where =
        with_source ? source_text(object, content_text(object)) : content_text(object);
    if (!where.empty()) text += where + "\n";
    for (const FieldDiff& field : object.fields)
        text += field.path + ": " + field_change(field) + "\n";
    return valid_utf8(text);
}

}  // namespace

std::string string_piece(const std::string& text) {
    // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the default handler
    // would throw, and one odd text would end the whole output.
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A dumped string has at least its two quotes, so the size never drops below 2 and an empty
    // text gives an empty piece.
    return quoted.substr(1, quoted.size() - 2);
}

namespace {

// A value as a field change shows it: a number in its shortest exact form.
std::string value_text(const nlohmann::json& value) {
    // Only a number standing alone takes the shortest form here; numbers inside an array or object
    // go through format_value, which uses the JSON dump.
    return value.is_number() ? shortest_number(value) : format_value(value);
}

// How the field changed, without what the baseline said.
std::string field_change_alone(const FieldDiff& field) {
    // The order of the tests decides the form: a delta means two numbers, has_text means two
    // texts, and what is left (a field on one side only, or values of different types) is shown
    // whole.
    if (!field.delta.empty()) {
        // A negative delta brings its own minus sign, so only the others get a "+": "-15" shows as
        // (-15) and "5" as (+5).
        return value_text(field.before) + " -> " + value_text(field.after) + "  (" +
               (field.delta[0] == '-' ? "" : "+") + field.delta + ")";
    }
    if (field.has_text) {
        const TextChange& t = field.text;
        // Cuts by prefix_bytes and suffix_bytes, not by prefix and suffix: those count code
        // points, and substr counts bytes. For "0.5 X 45" becoming "0.3 X 45" the prefix is 2
        // bytes and the suffix 5, so the tail starts at 8 - 5 = 3 and the result is "0.[-5-]{+3+}
        // X 45". Each piece is escaped on its own, leaving the marks as they are.
        std::string out = "\"" + string_piece(t.before.substr(0, t.prefix_bytes));
        if (!t.removed.empty()) out += "[-" + string_piece(t.removed) + "-]";
        if (!t.inserted.empty()) out += "{+" + string_piece(t.inserted) + "+}";
        // suffix_bytes must not exceed the size of before: the subtraction is unsigned and would
        // wrap, making substr throw.
        return out + string_piece(t.before.substr(t.before.size() - t.suffix_bytes)) + "\"";
    }
    return format_value(field.before) + " -> " + format_value(field.after);
}

}  // namespace

std::string field_change(const FieldDiff& field) {
    std::string out = field_change_alone(field);
    // The baseline's own change follows the current one, so a reader sees both how far the field
    // had moved then and how far it has moved now.
    if (field.has_baseline)
        out += "  (baseline: " + value_text(field.baseline_before) + " -> " +
               value_text(field.baseline_after) + ")";
    return out;
}

std::string format_value(const nlohmann::json& value) {
    // Arrays and objects are walked by hand because a compact dump puts no space after commas and
    // colons; the recursion gives nested values the same spacing.
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            out += format_value(value[i]);
        }
        return out + "]";
    }
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        // nlohmann::json keeps its keys sorted, so the same object prints the same way each time.
        // Keys are dumped as JSON strings to be quoted and escaped like values.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += nlohmann::json(it.key()).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace) +
                   ": " + format_value(it.value());
        }
        return out + "}";
    }
    // FieldDiff holds null for a side that lacks the field, hence the word; a null nested in an
    // array or object prints the same.
    if (value.is_null()) return "(absent)";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string verdict_line(const CheckResult& result) {
    // The verdict comes from the library's answer in constant and is not worked out from the
    // counts.
    return std::string("kestal-check: ") + (result.constant ? "constant" : "constancy violated") +
           " (" + counts_text(result.counts) + ")";
}

std::string object_list(const CheckResult& result, bool colour) {
    if (result.objects.empty()) return std::string();
    // A first pass finds the widest outcome and name, as each row's padding depends on all the
    // rows.
    std::size_t outcome_width = 0, name_width = 0;
    for (const ObjectResult& object : result.objects) {
        outcome_width = std::max(outcome_width, std::string(outcome_name(object.outcome)).size());
        name_width = std::max(name_width, object_name(object).size());
    }
    const auto paint = [&](const std::string& text, Outcome outcome) {
        if (!colour) return text;
        // ANSI colours: red for deleted, yellow for changed, green for created and cyan for
        // tolerated.
        const char* code = outcome == Outcome::deleted   ? "31"
                           : outcome == Outcome::changed ? "33"
                           : outcome == Outcome::created ? "32"
                                                         : "36";
        return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
    };
    std::string out;
    for (const ObjectResult& object : result.objects) {
        std::string word = outcome_name(object.outcome);
        // The padding is worked out from the bare word, since the colour codes take no room on
        // screen. With "tolerated" (9) the widest, "changed" (7) gets 9 - 7 + 2 = 4 spaces; the
        // width is a maximum over the same words, so the subtraction cannot go below zero.
        std::string line =
            paint(word, object.outcome) + std::string(outcome_width - word.size() + 2, ' ');
        std::string name = object_name(object);
        std::string rest;
        // A tolerated object shows which half of the remade pair it is in place of a status;
        // object_line shows both.
        if (object.outcome == Outcome::tolerated) {
            rest = std::string("remade crosshatch, ") + outcome_name(object.change);
        } else if (!object.status.empty()) {
            rest = object.status;
        }
        if (!object.since.empty()) rest += (rest.empty() ? "" : "  ") + since_text(object);
        // All but the painted outcome comes from the parts or the library:
        // shown as a terminal may show it.
        line += terminal_text(
            rest.empty() ? name : name + std::string(name_width - name.size() + 2, ' ') + rest,
            false);
        out += line + "\n";
        const std::string where = source_text(object, content_text(object));
        if (!where.empty()) out += "    " + terminal_text(where, false) + "\n";
        // Measured anew for each object, so the fields line up under their own object and one long
        // path does not widen the rest of the list.
        std::size_t path_width = 0;
        for (const FieldDiff& field : object.fields)
            path_width = std::max(path_width, field.path.size());
        for (const FieldDiff& field : object.fields) {
            out += "    " +
                   terminal_text(field.path + std::string(path_width - field.path.size() + 2, ' ') +
                                     field_change(field),
                                 false) +
                   "\n";
        }
    }
    return out;
}

std::string junit_classname(const CheckResult& result) {
    std::string name = "kestal-check:" + result.part;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

namespace {

// One test case: passing with body as its output, or failing with type,
// message and body.
void junit_case(std::ostringstream& out, const std::string& classname, const std::string& name,
                const char* failure_type, const std::string& message, const std::string& body) {
    // A null failure_type makes the case pass, and message is then not written. A failure_type
    // goes out unescaped, so it must be a plain word, as "violated" and the outcome names are.
    out << "    <testcase classname=\"" << xml_escape(classname) << "\" name=\"" << xml_escape(name)
        << "\">\n";
    if (failure_type) {
        out << "      <failure type=\"" << failure_type << "\" message=\"" << xml_escape(message)
            << "\">" << xml_escape(body) << "</failure>\n";
    } else {
        out << "      <system-out>" << xml_escape(body) << "</system-out>\n";
    }
    out << "    </testcase>\n";
}

}  // namespace

std::string junit_xml(const CheckResult& result) {
    // The totals stand in the opening tags, before any case, so they are counted first. Three
    // objects, one of them tolerated, give 2 failures and 4 tests.
    int failures = 0;
    for (const ObjectResult& object : result.objects)
        if (object.outcome != Outcome::tolerated) ++failures;
    // The verdict's case fails only for a violation no object's case shows.
    const bool verdict_fails = !result.constant && failures == 0;
    // Keeps the total equal to the number of failure elements written below.
    if (verdict_fails) ++failures;
    // One more than the objects, for the verdict's own case, which is written even when the list
    // is empty.
    const std::size_t tests = result.objects.size() + 1;
    const std::string suite = result.before + " -> " + result.after;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"kestal-check\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"0\">\n";
    out << "  <testsuite name=\"" << xml_escape(suite) << "\" tests=\"" << tests << "\" failures=\""
        << failures << "\" errors=\"0\" skipped=\"0\">\n";
    out << "    <properties>\n";
    out << "      <property name=\"before\" value=\"" << xml_escape(result.before) << "\"/>\n";
    out << "      <property name=\"after\" value=\"" << xml_escape(result.after) << "\"/>\n";
    out << "      <property name=\"part\" value=\"" << xml_escape(result.part) << "\"/>\n";
    out << "      <property name=\"mode\" value=\"" << xml_escape(result.mode) << "\"/>\n";
    out << "      <property name=\"tool\" value=\"" << xml_escape(version_text()) << "\"/>\n";
    out << "    </properties>\n";
    const std::string classname = junit_classname(result);
    // When the objects' cases already show the violation, this case passes, but its output still
    // carries the verdict line.
    junit_case(out, classname, "verdict", verdict_fails ? "violated" : nullptr,
               verdict_line(result), verdict_line(result));
    for (const ObjectResult& object : result.objects) {
        std::string message = object_name(object) + " " + outcome_name(object.outcome);
        if (!object.status.empty()) message += ": " + object.status;
        junit_case(out, classname, object_name(object),
                   object.outcome == Outcome::tolerated ? nullptr : outcome_name(object.outcome),
                   message, object_details(object, /*with_source=*/true));
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

std::string object_line(const ObjectResult& object) {
    std::string line = std::string(outcome_name(object.outcome)) + "  " + object_name(object);
    if (object.outcome == Outcome::tolerated)
        line += std::string("  remade crosshatch, ") + outcome_name(object.change);
    if (!object.status.empty()) line += "  " + object.status;
    if (!object.since.empty()) line += "  " + since_text(object);
    // Only the first differing field is shown, to keep the object on one line; object_list shows
    // them all.
    if (!object.fields.empty()) {
        const FieldDiff& field = object.fields.front();
        line += "  " + field.path + "  " + field_change(field);
    }
    // Escaped once, over the whole joined line, so status, path and field values are all covered.
    return terminal_text(line, false);
}

// The file and title are escaped as properties, where commas and colons separate, and the message
// as data. position goes in as given, so it must be empty or come ready-made, as from
// source_position. The newline ends the command, since a runner reads one per line.
std::string workflow_command(const char* command, const std::string& file,
                             const std::string& position, const std::string& title,
                             const std::string& message) {
    return std::string("::") + command + " file=" + escape_workflow_property(file) + position +
           ",title=" + escape_workflow_property(title) + "::" + escape_workflow_data(message) +
           "\n";
}

std::string github_annotations(const CheckResult& result, const std::string& pair) {
    std::string out;
    for (const ObjectResult& object : result.objects) {
        // Outcome picks the command below, but change picks the file: a tolerated object may be
        // either half of a pair, and its line and column belong to the part file it was found in.
        const bool tolerated = object.outcome == Outcome::tolerated;
        // A deleted object is found in BEFORE; every other in AFTER.
        const std::string& file = object.change == Outcome::deleted ? result.before : result.after;
        std::string title = "kestal-check: " + (pair.empty() ? "" : pair + ": ") +
                            object_name(object) + " " + outcome_name(object.outcome);
        if (!object.status.empty()) title += " (" + object.status + ")";
        // The position is left out of the message because the command already carries it as its
        // line and col properties.
        std::string message = object_details(object, /*with_source=*/false);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // An object with no status, texts, place or fields leaves nothing to say, so the title is
        // repeated instead of sending an empty message.
        if (message.empty()) message = title;
        out += workflow_command(tolerated ? "notice" : "error", file, source_position(object),
                                title, message);
    }
    return out;
}

}  // namespace kestal_check
