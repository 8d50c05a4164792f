/*
 * The tool's text unit: one UTF-8 check and repair, the escaping for each
 * place the tool writes text to (XML, HTML, workflow commands, the terminal),
 * the control-character test and JSON Pointer tokens. Every other unit takes
 * these from here, so that one target is escaped one way.
 */
#pragma once

#include <cstddef>
#include <string>

namespace kestal_check {

// Length of the well-formed UTF-8 sequence at text[at], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not well-formed).
std::size_t utf8_sequence(const std::string& text, std::size_t at);

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD, one for each such byte.
std::string valid_utf8(const std::string& text);

// text as a JSON the tool writes holds it, so as it reads back: what is not
// UTF-8 replaced as the JSON writer replaces it (which may join bytes into
// one U+FFFD that valid_utf8 replaces one by one).
std::string as_written_in_json(const std::string& text);

// XML 1.0 character data or attribute value: valid UTF-8, the five markup
// characters as references, and every character XML 1.0 forbids (the control
// characters but tab, LF and CR; U+FFFE and U+FFFF) as U+FFFD.
std::string xml_escape(const std::string& raw);

// HTML character data or attribute value, appended to out: valid UTF-8, the
// five markup characters as references, the control characters but tab and
// line feed (CR and DEL included) as U+FFFD.
void append_html(std::string& out, const std::string& text);
std::string html_escape(const std::string& text);

// Workflow-command escapes: of a message (%, CR, LF) and of a property value
// (also ':' and ','), on valid UTF-8, so that no text can end the command;
// the other control characters shown as in terminal_text.
std::string escape_workflow_data(const std::string& text);
std::string escape_workflow_property(const std::string& text);

// What the tool prints to a terminal from outside text: valid UTF-8, with
// ESC, BEL and every other C0 control, DEL and the C1 controls shown as
// \uXXXX, so that no text can drive the terminal. With keep_lines, line feed
// and tab stay as they are (a text of several lines); without, the text is
// one line.
std::string terminal_text(const std::string& text, bool keep_lines);

// The tool's own one-line messages about outside text: terminal_text without
// line breaks.
inline std::string one_line(const std::string& text) { return terminal_text(text, false); }

// Whether text holds a C0 control character or DEL (what a name, a path or a
// waiver's text may not hold).
bool has_control(const std::string& text);

// A relative path as the path of a URL: every byte but the unreserved
// characters (letters, digits, "-", ".", "_", "~") and "/" percent-encoded,
// so that no part of it reads as a scheme ("javascript:"), a query or a
// fragment.
std::string url_path(const std::string& path);

// A key as one JSON Pointer token: "~" as "~0", "/" as "~1".
std::string pointer_token(const std::string& key);

// Whether text is a JSON Pointer that names something below the document:
// not empty, each token after a "/", "~" only as "~0" or "~1".
bool valid_pointer(const std::string& text);

}  // namespace kestal_check
