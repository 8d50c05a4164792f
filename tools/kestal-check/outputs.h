/*
 * The outputs written from a result: the text list under the library's lines,
 * JUnit, and workflow annotations (JSON: to_json in result.h). Each is a
 * function of the result alone, so two runs of the same check write the same
 * bytes.
 */
#pragma once

#include <string>

#include "result.h"

namespace kestal_check {

// A JSON value in one line, as a person reads it: [110, 131, 0], "D", null.
std::string format_value(const nlohmann::json& value);

// How a field changed, in one line: "131 -> 116  (-15)" for two numbers,
// "\"0.[-5-]{+3+} X 45\"" for two texts (the removed and the inserted middle
// marked inside the text), else "OLD -> NEW".
std::string field_change(const FieldDiff& field);

// A piece of a text as it stands inside a JSON string, without the quotes.
std::string string_piece(const std::string& text);

// What a deleted, created or tolerated object was, in one line: its texts,
// its origin and where it lies ("DEBURR" origin (40, 20, 0), sheet 1000
// "SHEET 1", no view); for any other object where it lies and its position.
std::string content_text(const ObjectResult& object);

// "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 14 drafting objects tested)"
std::string verdict_line(const CheckResult& result);

// The objects that did not stay constant, one line each, with under each
// where it starts in its part file ("FILE:LINE:COL: ") and lies, and the
// fields that differ, aligned; colour (ANSI) when asked for. Empty when none.
std::string object_list(const CheckResult& result, bool colour);

// One object in one line, as a batch's summary lists it: outcome, kind and
// tag, status, since, and its first differing field with how it changed
// ("changed  dimension 3001  recs_wrong  new  /annotations/4/origin/1  131 ->
// 116  (-15)"); each part only when there is one.
std::string object_line(const ObjectResult& object);

// JUnit XML (docs/junit.xsd): the pair as the suite; a test case "verdict"
// that fails only when the library says violated and no object's case
// fails, and one case per object that did not stay constant, named "KIND
// TAG" whatever became of it (the outcome is the failure's type), so that a
// case keeps its name from run to run. Class names: junit_classname().
std::string junit_xml(const CheckResult& result);
// "kestal-check:" and AFTER's part file name with every "." as "_": no dot
// for a viewer to split the name at.
std::string junit_classname(const CheckResult& result);

// One ::error workflow command per deleted, changed or created object (a
// tolerated one is a ::notice), escaped so that no text can end the command.
// A batch names the pair in each title ("kestal-check: PAIR: note 2003
// deleted").
std::string github_annotations(const CheckResult& result, const std::string& pair = "");

// One workflow command ("error", "notice"): file and title as properties,
// position (",line=L,col=C" or empty) as given, the message as data.
std::string workflow_command(const char* command, const std::string& file,
                             const std::string& position, const std::string& title,
                             const std::string& message);

}  // namespace kestal_check
