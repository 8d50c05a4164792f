// The message channel: texts go to the registered print function (only those
// of an object, with its tag) or else to the host log and standard output;
// every formatted text is cut at 1024 characters.
#include <cstring>
#include <string>

#include "host_test.h"
#include "kestal_messages.h"

namespace {

class Messages : public HostTest {};

// Both places get the same string: the text, a newline, and for an object text a line "Object = "
// with the tag. The newline is added even when the text ends in one, so "Type of failure:  x\n" is
// followed by a blank line before "Object = 42". The tag is unsigned but printed signed, so
// 0x80000000 reads -2147483648.
TEST_F(Messages, WithoutAPrintFunctionTextsGoToTheLogAndStandardOutput) {
    struct Case {
        const char* name;
        void (*print)();
        const char* expected;
    } cases[] = {
        {"plain text", [] { message_print("Constancy %s", "violated"); }, "Constancy violated\n"},
        {"object text", [] { message_print_object(42, "Type of %s:  x\n", "failure"); },
         "Type of failure:  x\n\nObject = 42\n"},
        {"tag 0 also prints", [] { message_print_object(0, "t"); }, "t\nObject = 0\n"},
        {"the tag as a signed decimal", [] { message_print_object(0x80000000u, "t"); },
         "t\nObject = -2147483648\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host log keeps growing between cases, so it is emptied before the call whose text is
        // compared.
        hostsim::clear_log();
        std::string out = capture_stdout(c.print);
        EXPECT_EQ(hostsim::log_text(), c.expected);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Messages, APrintFunctionReceivesOnlyObjectTextsWithTheirTag) {
    use_print_fn();
    std::string out = capture_stdout([] {
        // With a function registered, the untagged text and the one for tag 0 vanish: they reach
        // neither the function nor the log or standard output.
        message_print("dropped %d", 1);
        message_print_object(0, "silent for tag 0");
        message_print_object(77, "Type of failure:  %s\n", "Records are different.");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(hostsim::log_text(), "");
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].first, 77u);
    // The function gets the bare text; the "Object = " line is left out because the tag arrives as
    // its own argument.
    EXPECT_EQ(printed()[0].second, "Type of failure:  Records are different.\n");
}

TEST_F(Messages, ALongTextIsCutAt1024Characters) {
    const std::string long_text(2000, 'x');
    const std::string cut(1024, 'x');

    use_print_fn();
    message_print_object(5, "%s", long_text.c_str());
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].second, cut);

    KESTAL_register_tvx_printf_fn(nullptr);
    std::string out = capture_stdout([&] { message_print("%s", long_text.c_str()); });
    // The newline comes after the cut, so 1025 characters are written.
    EXPECT_EQ(out, cut + "\n");
    EXPECT_EQ(hostsim::log_text(), cut + "\n");
}

TEST_F(Messages, RegisteringReplacesAndNullUnregisters) {
    use_print_fn();
    message_print_object(3, "to the client");
    KESTAL_register_tvx_printf_fn(nullptr);
    std::string out = capture_stdout([] { message_print_object(3, "to the log"); });
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].second, "to the client");
    EXPECT_EQ(out, "to the log\nObject = 3\n");
    EXPECT_EQ(hostsim::log_text(), "to the log\nObject = 3\n");
}

TEST_F(Messages, AppendStartsAHeapStringAndConcatenates) {
    char* text = message_append(nullptr, "Type of failure:  %s\n", "Object ID is different.");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Type of failure:  Object ID is different.\n");
    // The result has to replace the old pointer, since appending may move the string; one live
    // block afterwards shows that the earlier one was not left behind.
    text = message_append(text, "Data before update:  %d\nData after update: %d\n", 10, 11);
    EXPECT_STREQ(text,
                 "Type of failure:  Object ID is different.\n"
                 "Data before update:  10\nData after update: 11\n");
    EXPECT_EQ(hostsim::live_blocks(), 1u);
    SM_free(text);
}

TEST_F(Messages, EachAppendedPieceIsCutAt1024Characters) {
    const std::string piece(1500, 'y');
    char* text = message_append(nullptr, "%s", piece.c_str());
    text = message_append(text, "%s", piece.c_str());
    // The limit holds for the piece, not for the whole string: 1500 + 1500 characters become 1024
    // + 1024 = 2048.
    EXPECT_EQ(std::strlen(text), 2048u);
    SM_free(text);
}

}  // namespace
