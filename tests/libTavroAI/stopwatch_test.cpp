// Stopwatch output formats and the integer counter-to-nanoseconds split.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "libTavroAI/clock.h"
#include "libTavroAI/stopwatch.h"

namespace {
using namespace TAVRO_ZOVUVIDE;

// Redirects std::cout into a string while alive.
class CoutCapture {
public:
    // rdbuf with an argument installs the new buffer and returns the previous one, which is kept
    // for the destructor.
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    // The body runs before buf_ is destroyed, so std::cout never points at a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    // Must stay declared before old_: members are built in this order, and the initializer of old_
    // already uses buf_.
    std::ostringstream buf_;
    std::streambuf* old_;
};

TEST(Stopwatch, PrintOnDestroy) {
    CoutCapture cap;
    { Stopwatch w("init", true, false); }
    // The inner braces above end the stopwatch's life, so its line has been printed by the time
    // the text is read.
    EXPECT_TRUE(std::regex_match(cap.text(), std::regex("init cost:   [0-9.e+-]+ms\n"))) << cap.text();
}

TEST(Stopwatch, SilentWithoutFlags) {
    CoutCapture cap;
    { Stopwatch w("Net run", false, false); }
    EXPECT_EQ(cap.text(), "");
}

TEST(Stopwatch, LapPadsAndRestoresStreamFlags) {
    CoutCapture cap;
    // Flags that differ from the defaults are set first, so that a lap which fails to put them
    // back is noticed.
    std::cout.setf(std::ios_base::right, std::ios_base::adjustfield);
    std::cout.setf(std::ios_base::showpos);
    const std::ios_base::fmtflags before = std::cout.flags();
    {
        Stopwatch w("Net run", false, false);
        w.restart("layer:Conv_3x3");
        w.lap();
        w.restart("");  // an empty label keeps the name
        w.lap();
        EXPECT_EQ(w.laps, 2);
        EXPECT_GE(w.total_ms, 0.f);
        EXPECT_LE(w.min_ms, w.max_ms);
        EXPECT_EQ(std::cout.flags(), before);
    }
    // CoutCapture restores only the buffer, so the flags are reset by hand; otherwise showpos
    // would leak into later tests.
    std::cout.flags(std::ios_base::fmtflags(std::ios_base::dec | std::ios_base::skipws));
    const std::string text = cap.text();
    // The name has 14 characters and is padded with 66 spaces to 80. The optional plus sign comes
    // from showpos.
    const std::regex line("layer:Conv_3x3 {66} cost:  \\+?[0-9.e+-]+ *ms\n");
    std::smatch m;
    std::string rest = text;
    for (int i = 0; i < 2; ++i) {
        // match_continuous ties the match to the start of rest, so stray text before or between
        // the two lines fails.
        ASSERT_TRUE(std::regex_search(rest, m, line, std::regex_constants::match_continuous)) << text;
        // The least length is 101: 80 for the name, 8 for " cost:  ", 10 for the number, 2 for
        // "ms" and the newline. It is read before rest changes, because m points into rest.
        EXPECT_GE(m.length(0), 80 + 8 + 10 + 2 + 1);
        rest = m.suffix();
    }
    EXPECT_EQ(rest, "");
}

TEST(Stopwatch, RestartKeepsFirstEightyCharacters) {
    Stopwatch w("x", false, false);
    w.restart(std::string(120, 'a'));
    EXPECT_EQ(w.name, std::string(80, 'a'));
}

TEST(Stopwatch, SummaryLine) {
    CoutCapture cap;
    {
        Stopwatch w("avg", false, true);
        // The fields are set by hand to make the summary predictable: 5 ms over 2 laps gives an
        // average of 2.5.
        w.min_ms = 1.5f;
        w.max_ms = 4.f;
        w.laps = 2;
        w.total_ms = 5.f;
    }
    { Stopwatch w("none", false, true); }
    {
        Stopwatch w("both", true, true);  // the destroy line wins over the summary
        w.laps = 3;
    }
    // With no laps the average is 0 instead of a division by zero, and the extremes still show
    // their starting values, the largest and the smallest normal float.
    const std::string summaries =
        "avg--min cost: 1.5ms, max cost: 4ms, avg cost: 2.5ms\n"
        "none--min cost: 3.40282e+38ms, max cost: 1.17549e-38ms, avg cost: 0ms\n";
    const std::string text = cap.text();
    // This has to stop the test on failure, since substr below throws when the text is shorter
    // than the summaries.
    ASSERT_EQ(text.substr(0, summaries.size()), summaries);
    EXPECT_TRUE(std::regex_match(text.substr(summaries.size()), std::regex("both cost:   [0-9.e+-]+ms\n")))
        << text;
}

TEST(Clock, CounterToNanosecondsSplitsWithoutOverflow) {
    struct Row {
        int64_t counter, freq;
    };
    // Counters whose product with 1e9 overflows 64 bits, while the result fits.
    // The middle rows overflow 64 bits when multiplied by 1e9 first.
    const Row rows[] = {{0, 1000000000}, {123456789, 10000000}, {9000000000000000LL, 10000000},
                        {9000000000000001LL, 3579545}, {999, 1000}};
    for (const Row& r : rows) {
        // The 128-bit product can't overflow here: 9000000000000000 times 1e9 is 9e24, far beyond
        // 64 bits, while the quotient by 10000000 is 9e17 and fits.
        const __int128 exact = (__int128)r.counter * 1000000000 / r.freq;
        EXPECT_EQ(counter_to_ns(r.counter, r.freq), int64_t(exact)) << r.counter << " / " << r.freq;
    }
}

TEST(Clock, Monotonic) {
    const int64_t a = monotonic_now_ns();
    const int64_t b = monotonic_now_ns();
    // Two readings in a row may be equal, so only going backwards is an error.
    EXPECT_GE(b, a);
    EXPECT_GT(monotonic_frequency(), 0);
}

}  // namespace
