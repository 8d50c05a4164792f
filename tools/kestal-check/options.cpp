/*
 * The definition of every option, once: names, value name, help and the
 * validator that refuses what is not a plain value of the option's kind, so
 * that " -1", "nan" or "1e400" end the run before anything is read.
 */
#include "options.h"

#include "dates.h"
#include "text.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestal_check {

// Tests plain first, so it decides the name if both flags are set; on the command line the two
// exclude each other (see add_check_options). With neither flag the name is "additional-views".
std::string mode_name(const Options& options) {
    if (options.plain) return "plain";
    if (options.no_views) return "additional";
    return "additional-views";
}

// Both version numbers come from the same compile-time macro, so this line tells what the tool was
// built with and not which library the process loaded at run time.
std::string version_text() {
    return std::string("kestal-check ") + KESTAL_VERSION + " (libkestal " + KESTAL_VERSION + ", " +
           KESTAL_BUILD_NAME + " build)";
}

// An explicit always or never is settled on the first line, before the environment or the terminal
// is looked at; only automatic goes on to the tests below.
bool use_color(const Options& options) {
    if (options.color != ColorMode::automatic) return options.color == ColorMode::always;
    const char* no_color = std::getenv("NO_COLOR");
    // The test of the first character makes a NO_COLOR that is set but empty count as unset, so
    // NO_COLOR="" on a terminal still gives colour while NO_COLOR=0 turns it off.
    return ::isatty(STDOUT_FILENO) && !(no_color && *no_color);
}

// Expects a value that kShow has accepted, since std::stoul throws on a text without a number.
// "all" becomes the largest size_t, a bound that no count of objects exceeds, so callers need no
// separate case for it; "20" gives 20.
std::size_t show_limit(const std::string& value) {
    return value == "all" ? std::numeric_limits<std::size_t>::max() : std::stoul(value);
}

namespace {

// A real option's value: a plain finite number, also as the single-precision
// value the library takes when as_float. nan passes a range check, and inf or
// 1e400 would make every real match or no pair ever time out.
std::string finite_number(const std::string& value, bool as_float) {
    // strtod works on this buffer and the end pointer is compared with it, so value must not be
    // changed before the checks below are done.
    const char* text = value.c_str();
    // strtod skips leading blanks by itself and would take " -1" as -1, so the first character is
    // tested here. The cast is needed because std::isspace is undefined for a negative char, which
    // a byte above 127 can be.
    if (value.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return "must be a finite number";
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an ERANGE left by an
    // earlier call would otherwise be taken for this one's.
    errno = 0;
    const double number = std::strtod(text, &end);
    // A leftover character refuses "1x", and end == text refuses a text with no number at all.
    // ERANGE is reported for underflow as well as overflow, and the size test keeps the two apart:
    // 1e400 comes back as infinity and is refused, 1e-400 comes back as zero or nearly so and
    // passes. 1e39 is a finite double but lies above the largest float, about 3.4e38, so it is
    // refused only with as_float.
    if (*end != '\0' || end == text || (errno == ERANGE && std::fabs(number) > 1) ||
        !std::isfinite(number) || (as_float && !std::isfinite(static_cast<float>(number))))
        return "must be a finite number, not " + value;
    // An empty string is how a CLI11 validator says that the value is accepted; any other text
    // becomes the error message. The validators in this file all follow this.
    return std::string();
}

// Only finiteness is checked, not the sign, so a negative tolerance goes through to the library.
const CLI::Validator kFiniteTolerance(
    [](std::string& value) { return finite_number(value, /*as_float=*/true); }, "");

// Seconds: finite first (nan passes any range), then within the range.
const CLI::Validator kSeconds(
    [](std::string& value) {
        // Seconds are not narrowed to float, so only the double has to be finite here.
        std::string reason = finite_number(value, /*as_float=*/false);
        // The range check runs only when the first check found nothing, so its message cannot
        // replace the clearer one about finite numbers. Both ends are included: 0.001 passes and 0
        // is refused.
        if (reason.empty()) reason = CLI::Range(0.001, 1e9)(value);
        return reason;
    },
    "");

// A description would show in the help beside the value's name.
const CLI::Validator kJobs = CLI::Range(1u, 4096u).description("");

// One of the names, exactly as written: no other spelling and no number, so
// that a typo is refused rather than taken for another value. The parser is
// handed the name's index, which is its enumerator's value.
CLI::Validator one_of(const std::vector<std::string>& names) {
    // Builds the list for the message once, when the validator is made. Three names give "text,
    // json or github" and two give "any or new": the first name gets no separator, the last gets "
    // or ", those between get a comma.
    std::string wanted;
    for (std::size_t i = 0; i < names.size(); ++i)
        wanted += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    // The lambda captures copies because the validator outlives this call, while names refers to a
    // temporary vector at the call sites below.
    return CLI::Validator(
        [names, wanted](std::string& value) -> std::string {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (value == names[i]) {
                    // Overwrites the text in place: with the names text, json and github, "json"
                    // becomes "1". The new text reaches the conversion only if the validator is
                    // attached as a transform, hence the transform flag on the definitions that
                    // use one_of. Reordering a list of names changes the enumerators they select.
                    value = std::to_string(i);
                    return std::string();
                }
            }
            return "must be " + wanted + ", not " + value;
        },
        "");
}

// In the order of Format and of ColorMode.
const CLI::Validator kFormatName = one_of({"text", "json", "github"});
const CLI::Validator kColorName = one_of({"auto", "always", "never"});
// In the order of FailOn.
const CLI::Validator kFailOnName = one_of({"any", "new"});

// Its indexes are not those of kFormatName: "github" becomes 1 here and 2 there, so the two
// validators cannot be exchanged without changing the type that receives the value.
const CLI::Validator kBatchFormatName = one_of({"text", "github"});

// Whether value is a whole number from 0 to the largest int, written in
// digits only (no sign, blank or fraction).
bool whole_number(const std::string& value) {
    // The length limit comes before the conversion: ten digits always fit a long long, so
    // std::stoll cannot throw for overflow. The limit counts leading zeros too, so "007" passes
    // but a 1 padded to eleven digits does not.
    bool digits = !value.empty() && value.size() <= 10;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    // The && keeps std::stoll away from an empty text or one with other characters, on which it
    // could throw. 2147483647 passes; 2147483648 also has ten digits and is refused only by this
    // comparison, where int has 32 bits.
    return digits && std::stoll(value) <= std::numeric_limits<int>::max();
}

// Names an empty value in a message, which would otherwise end in "not" with nothing after it.
std::string shown_value(const std::string& value) {
    return value.empty() ? std::string("empty") : value;
}

// A checking level, refused with a reason that says what it must be.
const CLI::Validator kCheckingLevel(
    [](std::string& value) -> std::string {
        // The value is left as written and converted later by the parser, so this validator does
        // not need the transform flag. "-1" and "+1" are both refused, because a sign is not a
        // digit.
        if (whole_number(value)) return std::string();
        return "must be a whole number from 0 to " +
               std::to_string(std::numeric_limits<int>::max()) + ", not " + shown_value(value);
    },
    "");

// --show: a whole number as a checking level, or "all".
const CLI::Validator kShow(
    [](std::string& value) -> std::string {
        // "all" stays in the value as a word; show_limit turns it into a number afterwards. The
        // accepted numbers end at the largest int, so they can never equal the bound that "all"
        // stands for.
        if (value == "all" || whole_number(value)) return std::string();
        return "must be all or a whole number from 0 to " +
               std::to_string(std::numeric_limits<int>::max()) + ", not " + shown_value(value);
    },
    "");

// A date YYYY-MM-DD that exists and is not past (a waiver that is dead on
// arrival would be added again by every accept).
const CLI::Validator kFutureDate(
    [](std::string& value) -> std::string {
        // The optional is empty when the text is not accepted as a date, and it must be tested
        // before the comparison below dereferences it.
        const std::optional<std::chrono::year_month_day> date = parse_date(value);
        if (!date) return "must be a date YYYY-MM-DD, not " + value;
        // The comparison is strict, so today itself is accepted as a last day. Today is taken in
        // UTC, so around midnight it can differ from the user's local date, which is why the
        // message gives the date it compared with.
        if (*date < utc_today_date()) return value + " is past (today is " + utc_today() + ", UTC)";
        return std::string();
    },
    "");

// A tag: a whole number from 1 to 4294967295, in digits only.
const CLI::Validator kTag(
    [](std::string& value) -> std::string {
        // As in whole_number, at most ten digits are let through, so the largest text that gets
        // converted is 9999999999, which fits an unsigned long long.
        bool digits = !value.empty() && value.size() <= 10;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        // !digits must stay first: it stops the evaluation before std::stoull sees a text it could
        // throw on. 0 and 4294967296 are both made of digits only and are refused by the two
        // comparisons.
        if (!digits || std::stoull(value) < 1 || std::stoull(value) > 4294967295ULL)
            return "must be a tag, a whole number from 1 to 4294967295, not " +
                   (value.empty() ? std::string("empty") : value);
        return std::string();
    },
    "");

// A waiver's reason: a text of one line (the waiver file refuses control
// characters), not empty. The C1 controls are refused too: what the tool
// prints shows them escaped, so a reason holding one would not read as given.
const CLI::Validator kReason(
    [](std::string& value) -> std::string {
        // Tested first so that an empty reason gets its own message; the checks below look only at
        // the characters of a text.
        if (value.empty()) return "must say why the changes are accepted, not be empty";
        if (has_control(value)) return "must be one line without control characters";
        // Here and in the next check the helper's result is only compared and never stored: a
        // reason is accepted if the helper gives it back unchanged, and it is then kept exactly as
        // typed.
        if (valid_utf8(value) != value) return "must be UTF-8 text";
        if (one_line(value) != value) return "must be one line without control characters";
        return std::string();
    },
    "");

}  // namespace

namespace opt {
// A null value name makes this a flag: declare() looks at that field to choose between add_flag
// and add_option. The first of the two texts is the help given to the parser, and definition_of()
// also uses it to recognise the option, so it is more than wording.
const OptionDef plain{
    "--plain", nullptr, "plain recording and check (no views)",
    "plain recording and check (`KESTAL_record_draft_objects`, `KESTAL_are_draft_objects_const`)"};
const OptionDef no_views{"--no-views", nullptr, "additional mode without drawing views",
                         "additional mode without views"};
const OptionDef report{
    "--report", "DIR", "write the report file into DIR (created when missing)",
    "write the report file into DIR, created when missing. Without it the library writes its "
    "report all the same, into a private directory under `TMPDIR` (or `/tmp`) that the tool "
    "reads the statuses from and removes; no report is left behind"};
const OptionDef print_fn{
    "--print-fn", nullptr, "register a print function: each object's failure text with its tag",
    "register a print function, as a checking tool inside the host does: each object's failure "
    "text is printed under `--- object TAG`, and the library prints nothing else"};
const OptionDef log{"--log", "FILE", "send the host log to FILE",
                    "send the host log to FILE: exactly the text the host log is given, nothing "
                    "added"};
// The definition keeps a pointer to its validator, so the validator must be an object that lives
// as long as the program, as the constants above do.
const OptionDef tolerance{
    "--tolerance", "T", "real tolerance of record fields (default 0.1)",
    "real tolerance of record fields (`KESTAL_set_real_tolerance`, default 0.1); a finite number "
    "(as the single-precision value the library takes): `nan`, `inf` and `1e400` are refused. A "
    "negative one is the library's to judge: it fails every real",
    &kFiniteTolerance};
const OptionDef checking_level{
    "--checking-level", "N", "the host's checking level",
    "the host's checking level, a whole number from 0; at 1 and above the library mentions "
    "skipped sketch dimensions",
    &kCheckingLevel};
// transform is set because kFormatName replaces the name with its index. Attached as a mere check,
// CLI11 would run it on a copy and the parser would be left with the word.
const OptionDef format{"--format",
                       "text|json|github",
                       "standard output: text, json or github",
                       "what standard output carries: the check as text, its JSON or workflow "
                       "commands; default `text`",
                       &kFormatName,
                       /*transform=*/true};
// Has the same name as batch_json below and is told from it by the help text alone. The same holds
// for the other names defined twice: --junit, --html, --format and --waivers.
const OptionDef json{"--json", "FILE", "also write the result as JSON (kestal-result/2)",
                     "also write the result as JSON (`kestal-result/2`), whatever the format"};
const OptionDef junit{"--junit", "FILE", "also write the result as a JUnit file"};
const OptionDef html{
    "--html", "FILE", "also write the result as an HTML page",
    "also write the check as an HTML page: the sheets drawn with BEFORE and AFTER overlaid, "
    "beside the objects that did not stay constant"};
const OptionDef quiet{
    "-q,--quiet", nullptr, "print nothing on standard output: the exit status tells the outcome",
    "print nothing on standard output, the library's own lines and the print function's "
    "included: the exit status tells the outcome (as with `cmp -s`), errors still go to standard "
    "error, and the files asked for are written as usual (an output sent to standard output, "
    "`--json -`, is refused with it)"};
const OptionDef color{
    "--color",
    "auto|always|never",
    "colour the outcomes: auto (on a terminal, unless NO_COLOR is set and not empty), always or "
    "never",
    "colour the outcomes of the text output: `auto` (the default) when standard output is a "
    "terminal and `NO_COLOR` is unset or empty, `always` (`NO_COLOR` or not), or `never`",
    &kColorName,
    /*transform=*/true};
const OptionDef fast{
    "--fast", nullptr, "the default: the simulated host's allocator without its debugging guards",
    "the default, accepted as before: the simulated host's allocator runs without its debugging "
    "guards. Counts and sizes of host blocks stay exact and frees are still checked by kind; a "
    "write past a block or after a free is not caught. It also overrides `KESTAL_HOSTSIM_GUARDS`"};
const OptionDef guards{
    "--guards", nullptr, "run the simulated host's allocator with its debugging guards (slower)",
    "run the simulated host's allocator with its debugging guards (guard bytes, fills, the "
    "registry of live and freed blocks), for debugging a host or the library: the same output, "
    "about two and a half times the time and 1.2 times the memory (the generator's pair of 10^5 "
    "objects: 5.6 s and 445 MB against 2.1 s and 370 MB, medians of three runs side by side). "
    "`KESTAL_HOSTSIM_GUARDS` set to anything but empty or `0` does the same; the suites that run "
    "the tool set it, as every in-process test runs with the guards"};
const OptionDef uad{
    "--uad", nullptr,
    "debug flags on, switches from the environment, update banners around the swap",
    "64-bit build only (the 32-bit tool's help does not offer it, and refuses it): the host's "
    "debug flags on, the diagnostic switches from the environment (`UAD_debug`, "
    "`UAD_debug_dump_data`), the update banners before and after the swap"};
const OptionDef version{
    "--version", nullptr, "print the version, the build and the library loaded, and exit",
    "print the tool's version line (as the JSON's `tool` gives it: the tool's version, the "
    "library version it was built with, the build), then the library this process loaded: its "
    "file's real name and its SONAME; then exit"};

const OptionDef manifest{"--manifest", "FILE",
                         "pairs from FILE: \"BEFORE AFTER\" or a JSON object a line",
                         "the pairs from FILE: a line `BEFORE AFTER` or a JSON object each"};
const OptionDef dir{"--dir", "DIR", "pairs under DIR: NAME.before.json with NAME.after.json",
                    "the pairs under DIR: each `NAME.before.json` with its `NAME.after.json`"};
const OptionDef out{"--out", "DIR", "output directory: one directory per pair under DIR/pairs",
                    "output directory: one directory per pair under `DIR/pairs`"};
// The short name stands before the long one, as in --quiet. CLI11 lists an option's names in that
// order, and definition_of() compares the lists element by element. Both ends of the validator's
// range are accepted, so 1 and 4096 pass and 0 is refused.
const OptionDef jobs{"-j,--jobs", "N", "pairs checked at once (default: the number of cores)",
                     nullptr, &kJobs};
// As the validator refuses 0, a run without a limit is had by leaving the option out, not by
// giving a zero.
const OptionDef timeout{
    "--timeout", "SECONDS", "seconds a pair may take before it is killed",
    "a pair still running after SECONDS is killed with its whole process group and counted as "
    "timed out (default: no limit)",
    &kSeconds};
const OptionDef shard{
    "--shard", "K/N", "check only the K-th of N deterministic slices of the pairs",
    "check only the K-th of N deterministic slices of the pairs; `env/N` takes K from "
    "`SLURM_ARRAY_TASK_ID`, a job array's task index"};
const OptionDef resume{"--resume", nullptr,
                       "skip pairs whose result is in the output directory already",
                       "skip the pairs whose record in the output directory still stands"};
const OptionDef waivers{"--waivers", "FILE", "accepted changes (kestal-waivers/1)",
                        "accepted changes (`kestal-waivers/1`)"};
const OptionDef baseline{
    "--baseline", "FILE", "an earlier batch's or merge's JSON: mark each failure new or known",
    "an earlier batch's or merge's JSON (`kestal-batch/2` or `/1`): every object that did not "
    "stay constant is marked `new` or `known`, a known one that moved further `changed_again`; "
    "what failed then and passes now is listed as fixed, a pair no longer in the list as gone"};
// The validator turns "any" into "0" and "new" into "1", so it needs the transform flag like the
// other options that choose among names.
const OptionDef fail_on{
    "--fail-on",
    "any|new",
    "what fails the run: any failing pair, or only what is new",
    "what fails the run: `any` failing pair (the default), or only what is `new` since "
    "`--baseline` (a violated pair whose failing objects are all known passes; bad input, host "
    "errors, timeouts and crashes always fail)",
    &kFailOnName,
    /*transform=*/true};
const OptionDef batch_json{"--json", "FILE", "write the results as JSON (kestal-batch/2)",
                           "the results as JSON (`kestal-batch/2`)"};
const OptionDef batch_junit{"--junit", "FILE", "write JUnit XML: one test case per pair"};
const OptionDef batch_html{
    "--html", "FILE", "write an HTML index of the pairs",
    "an HTML index of the pairs, the failing ones first (new ones first), with filters by outcome "
    "and since, each linked to its own page (`result.html`, which each pair then writes); where "
    "there is none, the index says why and links the pair's directory when there is one"};
const OptionDef pairs_root{
    "--pairs-root", "SHARD.json=DIR", "the shard's output directory is DIR (for the index's links)",
    "the output directory of the shard SHARD.json is DIR (where its `pairs/` lie, e.g. copied "
    "from the node that ran it): the HTML index links that shard's pages under DIR instead of "
    "the absolute `out` the shard records; given once for each such shard"};
const OptionDef child{
    "--child", "EXE", "run EXE for each pair instead of this kestal-check (for tests)",
    "for tests: run EXE instead of this kestal-check for each pair, with the same arguments"};
// No transform flag: kShow only checks, and the text as typed is what show_limit expects.
const OptionDef show{
    "--show", "N|all", "failing objects the summary lists (all: every one)",
    "how many failing objects the summary lists under `not passing` (a pair that fails without "
    "one, as a crash, counts as one), then says how many more it left out; `all` lists every one. "
    "Against `--baseline` it bounds the lists of what is new, fixed and gone alike",
    &kShow};
const OptionDef batch_format{"--format",
                             "text|github",
                             "standard output: the summary, or workflow commands and the summary",
                             "what standard output carries: the summary (`text`, the default), or "
                             "(`github`) one `::error` workflow command per failing object of "
                             "every pair and per pair that fails without one, then the summary",
                             &kBatchFormatName,
                             /*transform=*/true};

// Shares its name with opt::waivers, so the help texts of the two must stay different for
// definition_of() to find the right one.
const OptionDef accept_waivers{
    "--waivers", "FILE", "the waiver file to add to (created when missing)",
    "the waiver file (`kestal-waivers/1`) to add the entries to, created when missing; its text "
    "is kept byte for byte and the new entries go at the end of its list"};
const OptionDef reason{"--reason", "TEXT", "why the changes are accepted (required)",
                       "why the changes are accepted, the `reason` of every entry (required)",
                       &kReason};
const OptionDef expires{"--expires", "YYYY-MM-DD", "the last day the new entries apply",
                        "the last day (UTC) the new entries apply, today or later (default: no "
                        "last day)",
                        &kFutureDate};
const OptionDef pair{"--pair", "GLOB", "accept only pairs whose name matches GLOB",
                     "accept only the pairs whose name matches GLOB (`*`, `?`, `[...]`); "
                     "repeatable, a pair matching any is taken"};
const OptionDef tag{"--tag", "N", "accept only the object with tag N",
                    "accept only the objects with tag N; repeatable", &kTag};
const OptionDef new_only{"--new-only", nullptr,
                         "accept only objects new since the result's baseline",
                         "accept only the objects whose `since` is `new`: the result must have "
                         "been made with `--baseline`"};
}  // namespace opt

// A definition added to opt must be added here as well, or definition_of() returns null for its
// option. The list is built on the first call and holds pointers to the constants, not copies, so
// a pointer from it can be compared with the address of an opt constant.
const std::vector<const OptionDef*>& all_options() {
    static const std::vector<const OptionDef*> all = {&opt::plain,
                                                      &opt::no_views,
                                                      &opt::report,
                                                      &opt::print_fn,
                                                      &opt::log,
                                                      &opt::tolerance,
                                                      &opt::checking_level,
                                                      &opt::format,
                                                      &opt::json,
                                                      &opt::junit,
                                                      &opt::html,
                                                      &opt::quiet,
                                                      &opt::color,
                                                      &opt::fast,
                                                      &opt::guards,
                                                      &opt::uad,
                                                      &opt::version,
                                                      &opt::manifest,
                                                      &opt::dir,
                                                      &opt::out,
                                                      &opt::jobs,
                                                      &opt::timeout,
                                                      &opt::shard,
                                                      &opt::resume,
                                                      &opt::waivers,
                                                      &opt::baseline,
                                                      &opt::fail_on,
                                                      &opt::batch_json,
                                                      &opt::batch_junit,
                                                      &opt::batch_html,
                                                      &opt::pairs_root,
                                                      &opt::child,
                                                      &opt::show,
                                                      &opt::batch_format,
                                                      &opt::accept_waivers,
                                                      &opt::reason,
                                                      &opt::expires,
                                                      &opt::pair,
                                                      &opt::tag,
                                                      &opt::new_only};
    return all;
}

// Finds the definition behind a parser's option by its help text and its names together, because
// neither field is meant to do it alone: --json has two definitions with different help. The names
// are split on both sides, so blanks around the commas do not matter but the order does. If two
// definitions had equal names and help, the first in all_options() would win.
const OptionDef* definition_of(const CLI::Option& option) {
    for (const OptionDef* definition : all_options())
        if (option.get_description() == definition->help &&
            CLI::detail::split_names(definition->names) ==
                CLI::detail::split_names(option.get_name(false, true)))
            return definition;
    // Reached for options that were added without a definition, such as the positionals BEFORE and
    // AFTER, so a caller must be ready for null.
    return nullptr;
}

// Serves both as the heading in the help and as the mark by which pair_arguments() picks out the
// options to hand on. declare() sets it and group_doc() replaces it, so a change of wording
// belongs here only.
const char* const kPairGroup = "Options of each pair's check";

// Gives the pair group a sentence of its own in place of its heading; the name of any other group
// comes back unchanged.
std::string group_doc(const std::string& group) {
    if (group == kPairGroup)
        return "the single check's options (see [cli.md](cli.md)), applied to every pair";
    return group;
}

// The parser writes into the fields of options while it parses, so options must still exist when
// app is parsed, not only during this call.
void add_check_options(CLI::App& app, Options& options) {
    // CLI11 fills positionals in the order they are added, so BEFORE must be added ahead of AFTER;
    // exchanging these two lines would swap the two states. Neither is marked as required here.
    app.add_option("BEFORE", options.before, "part file of the state that is recorded");
    app.add_option("AFTER", options.after, "part file of the state after the update");
    auto* plain = bind(app, opt::plain, options.plain);
    // The option returned for --plain is needed to declare the conflict, so it has to be bound
    // first. One excludes is enough for both directions: the parser refuses the two flags together
    // in whichever order they are given.
    bind(app, opt::no_views, options.no_views)->excludes(plain);
    bind(app, opt::report, options.report_dir);
    bind(app, opt::print_fn, options.print_fn);
    bind(app, opt::log, options.log_file);
    bind(app, opt::tolerance, options.tolerance);
    bind(app, opt::checking_level, options.checking_level);
    bind(app, opt::format, options.format);
    bind(app, opt::quiet, options.quiet);
    bind(app, opt::color, options.color);
    bind(app, opt::json, options.json_file);
    bind(app, opt::junit, options.junit_file);
    bind(app, opt::html, options.html_file);
    bind(app, opt::fast, options.fast);
    bind(app, opt::guards, options.guards);
    // The flag is bound in both builds, so the 32-bit tool still parses it and can answer it. The
    // pointer is used only in the 32-bit branch, and the cast to void keeps the other build free
    // of an unused variable warning.
    auto* uad = bind(app, opt::uad, options.uad);
#ifdef KESTAL_BUILD32
    // Kept out of the help: the 32-bit build has no update diagnostics, and
    // says so when asked for them.
    uad->group("");
#else
    (void)uad;
#endif
}

namespace {

// Declares definition without a variable: its value is read back as written.
CLI::Option* declare(CLI::App& app, const OptionDef& definition) {
    // With no variable bound, CLI11 keeps the given strings in the option itself, where
    // pair_arguments() reads them through count() and results(). A definition with a value name
    // takes a value; one without is a flag.
    CLI::Option* option =
        definition.value
            ? app.add_option(definition.names, definition.help)->type_name(definition.value)
            : app.add_flag(definition.names, definition.help);
    // check() gives the validator a copy, so a validator that rewrites its value would have no
    // effect here. The two declared this way with a validator, --tolerance and --checking-level,
    // leave the value alone.
    if (definition.check) option->check(*definition.check);
    // The group is what makes pair_arguments() hand the option on; an option added to app in
    // another way is left out there.
    return option->group(kPairGroup);
}

}  // namespace

// Declares a part of what add_check_options() binds, from the same definitions, so the single
// check accepts the arguments rebuilt from these. The options that write files for one check, such
// as --report and --log, are not among them.
void add_pair_options(CLI::App& app) {
    // The order here is the order of the pairs' arguments, which a batch's
    // record keeps: a resumed run compares them as a list.
    auto* plain = declare(app, opt::plain);
    // Repeats the exclusion of the single check, so that a conflict ends the batch while its
    // command line is parsed instead of failing in the check of each pair.
    declare(app, opt::no_views)->excludes(plain);
    declare(app, opt::tolerance);
    declare(app, opt::checking_level);
    declare(app, opt::print_fn);
    declare(app, opt::fast);
    declare(app, opt::guards);
#ifndef KESTAL_BUILD32
    // In the 32-bit build the option is not declared at all, so unlike in add_check_options() the
    // parser does not know it and it cannot reach a pair's arguments.
    declare(app, opt::uad);
#endif
}

// Rebuilds an argument list from the parsed options. It follows the order of declaration and not
// that of the command line: "--tolerance 0.2 --plain" gives --plain, --tolerance, 0.2. Two runs
// that give the same options in a different order therefore get equal lists.
std::vector<std::string> pair_arguments(const CLI::App& app) {
    std::vector<std::string> args;
    for (const CLI::Option* option : app.get_options()) {
        // An option that was not given is left out rather than passed with a default, so each
        // check applies its own defaults.
        if (option->get_group() != kPairGroup || option->count() == 0) continue;
        args.push_back(option->get_name());
        // A flag expects no value and adds only its name; the others add their value as a separate
        // element. back() is valid because count() was found above zero, and the value is the text
        // as typed, so 0.10 is not rewritten as 0.1.
        if (option->get_expected_min() != 0) args.push_back(option->results().back());
    }
    return args;
}

}  // namespace kestal_check
