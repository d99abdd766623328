/*
 * Checks how command-line arguments become an Options value, without starting the binary. Each
 * test hands a list of arguments to a helper that adds the program name and calls the parser, then
 * looks at the filled fields or at the error text. Accepted lines are compared field by field,
 * while rejected ones need only contain a telling part of the message, so its wording can change
 * around that part.
 */
#include <gtest/gtest.h>

#include <vector>

#include "options.h"

using tavro_inspect::Options;
using tavro_inspect::OutputFormat;

namespace {
// The list is taken by value because the program name is inserted at its front; the tables in the
// tests below are const and stay unchanged.
bool parse(std::vector<const char*> args, Options* o, std::string* error) {
    args.insert(args.begin(), "tavro-inspect");
    return tavro_inspect::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}
}  // namespace

TEST(InspectOptions, Defaults) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({}, &o, &error)) << error;
    EXPECT_TRUE(o.input.empty());  // the embedded clip
    EXPECT_EQ(o.format, OutputFormat::kTable);
    EXPECT_EQ(o.every, 1);
    EXPECT_FALSE(o.raw);
    EXPECT_TRUE(o.progress);
}

TEST(InspectOptions, ParsesEveryOption) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--json", "--every", "5", "--raw", "641x481", "--fps", "30000:1001", "--no-progress", "-"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.format, OutputFormat::kJson);
    EXPECT_EQ(o.every, 5);
    EXPECT_TRUE(o.raw);
    EXPECT_EQ(o.raw_width, 641);
    EXPECT_EQ(o.raw_height, 481);
    EXPECT_EQ(o.fps_num, 30000);
    EXPECT_EQ(o.fps_den, 1001);
    EXPECT_FALSE(o.progress);
    EXPECT_EQ(o.input, "-");

    EXPECT_TRUE(o.report_path.empty());

    // The same Options is used again on purpose. The "-" and --json of the first call must not
    // linger, or this line would count as two inputs and two formats. The denominator likewise has
    // to go from 1001 back to 1.
    ASSERT_TRUE(parse({"clip.y4m", "--csv", "--fps", "50", "--report", "out.html"}, &o, &error)) << error;
    EXPECT_EQ(o.report_path, "out.html");
    EXPECT_EQ(o.format, OutputFormat::kCsv);
    EXPECT_EQ(o.fps_num, 50);
    EXPECT_EQ(o.fps_den, 1);
    EXPECT_EQ(o.input, "clip.y4m");
}

// After "--" every argument is the input, even one that reads as an option;
// "-" stays standard input.
TEST(InspectOptions, EndOfOptionsMarker) {
    const struct {
        std::vector<const char*> args;
        const char* input;
        OutputFormat format;
    } cases[] = {
        {{"--", "--json"}, "--json", OutputFormat::kTable},
        {{"--csv", "--", "-"}, "-", OutputFormat::kCsv},
        {{"--", "-clip.mkv"}, "-clip.mkv", OutputFormat::kTable},
        {{"--json", "--"}, "", OutputFormat::kJson},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        // The failure message reads args[1], so each row needs at least two arguments.
        ASSERT_TRUE(parse(c.args, &o, &error)) << c.args[1] << ": " << error;
        EXPECT_EQ(o.input, c.input);
        EXPECT_EQ(o.format, c.format) << c.input;
    }
    Options o;
    std::string error;
    // The marker does not start a new count: an input given before it and one after it are still
    // two.
    EXPECT_FALSE(parse({"a.y4m", "--", "-b.y4m"}, &o, &error));
    EXPECT_NE(error.find("more than one input"), std::string::npos) << error;
}

TEST(InspectOptions, RejectsBadOptions) {
    struct Case {
        std::vector<const char*> args;
        const char* error_part;
    };
    // The size 16385x16 is one above 16384, a width that the command's own tests use as valid.
    // "--raw 640x480" is well formed but fails because no input follows.
    const Case cases[] = {
        {{"--every"}, "needs"},
        {{"--every", "0"}, "bad --every"},
        {{"--every", "-3"}, "bad --every"},
        {{"--every", "2x"}, "bad --every"},
        {{"--raw", "640", "f"}, "bad --raw"},
        {{"--raw", "0x480", "f"}, "bad --raw"},
        {{"--raw", "16385x16", "f"}, "bad --raw"},
        {{"--raw", "640x480"}, "needs an input"},
        {{"--fps", "0"}, "bad --fps"},
        {{"--fps", "25:0"}, "bad --fps"},
        {{"--json", "--csv"}, "cannot be combined"},
        {{"--bogus"}, "unknown option"},
        {{"a.y4m", "b.y4m"}, "more than one input"},
        {{"--report"}, "needs an output file name"},
        {{"--report", "-"}, "bad --report"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.args[0];
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.args[0] << ": " << error;
    }
}
