/*
 * Feeds in-memory streams to three frame sources and checks the pixels, sizes, frame counts and
 * error texts they give back. Each source is pulled the same way: next() returns kFrame while
 * frame() holds a picture, then kEnd at a clean end or kError with the reason in error(). A
 * Y4mSource is opened first and its info() read only once open() has succeeded; the raw and
 * synthetic sources are used straight after construction. Valid streams, a table of broken ones
 * and seeded random damage cover the Y4M parser from its header down to a cut frame.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "frame_source.h"
#include "y4m_fixture.h"

using tavro_inspect::FrameSource;
using tavro_inspect::RawI420Source;
using tavro_inspect::SyntheticSource;
using tavro_inspect::Y4mSource;
using Status = FrameSource::Status;

namespace {

// A read-only FILE over a copy of `bytes`.
struct MemFile {
    // Declared before f because the stream reads directly from this buffer: it has to be filled
    // first and must not change or move while f is open.
    std::string bytes;
    FILE* f;
    explicit MemFile(std::string b) : bytes(std::move(b)) {
        // An empty string takes /dev/null instead, since fmemopen may refuse a zero-length buffer;
        // the reader then meets end of file on its first read.
        f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(&bytes[0], bytes.size(), "rb");
    }
    ~MemFile() { std::fclose(f); }
};

// Holds only a reference, so the StreamInfo has to outlive the check. Both dimension limits are
// inclusive, and a zero or negative rate term fails.
struct StreamInfoCheck {
    const tavro_inspect::StreamInfo& info;
    bool ok() const {
        return info.width >= 1 && info.width <= tavro_inspect::kMaxDimension && info.height >= 1 &&
               info.height <= tavro_inspect::kMaxDimension && info.fps_num > 0 && info.fps_den > 0;
    }
};

}  // namespace

TEST(Y4mSource, ReadsEvery420VariantAndFrameParameters) {
    // The empty entry leaves the colour tag out altogether, which has to read as 4:2:0 too.
    // XYSCSS=420JPEG follows in every variant and must not be mistaken for a colour tag.
    const char* variants[] = {"", " C420", " C420jpeg", " C420paldv", " C420mpeg2"};
    for (const char* c : variants) {
        // Odd dimensions do not halve evenly for the chroma planes, so a rounding slip would shift
        // the second frame and fail its comparison.
        const auto f0 = tavro_test::i420_pattern(33, 17, 0), f1 = tavro_test::i420_pattern(33, 17, 1);
        MemFile in(tavro_test::y4m_stream(std::string("YUV4MPEG2 W33 H17 F30000:1001 Ip A1:1") + c + " XYSCSS=420JPEG",
                                          {f0, f1}, " Ixyz XFOO=1"));
        Y4mSource src(in.f, static_cast<int64_t>(in.bytes.size()));
        ASSERT_TRUE(src.open()) << c << ": " << src.error();
        EXPECT_EQ(src.info().width, 33);
        EXPECT_EQ(src.info().height, 17);
        EXPECT_EQ(src.info().fps_num, 30000);
        EXPECT_EQ(src.info().fps_den, 1001);
        ASSERT_EQ(src.next(), Status::kFrame) << c << ": " << src.error();
        EXPECT_EQ(std::memcmp(src.frame(), f0.data(), f0.size()), 0) << c;
        ASSERT_EQ(src.next(), Status::kFrame) << c << ": " << src.error();
        EXPECT_EQ(std::memcmp(src.frame(), f1.data(), f1.size()), 0) << c;
        EXPECT_EQ(src.next(), Status::kEnd) << c;
    }
}

TEST(Y4mSource, EstimatesFrameCountFromFileSize) {
    const auto f = tavro_test::i420_pattern(16, 16, 0);
    MemFile in(tavro_test::y4m_stream("YUV4MPEG2 W16 H16 F25:1", {f, f, f}));
    Y4mSource src(in.f, static_cast<int64_t>(in.bytes.size()));
    ASSERT_TRUE(src.open());
    // A 16x16 frame is 256 + 64 + 64 = 384 bytes and its FRAME line takes 6, so three records fill
    // 3 * 390 = 1170 bytes after the header.
    EXPECT_EQ(src.info().frame_count, 3);
    // A second stream over the same bytes is needed because opening the first has already moved
    // its read position. Built without a size, the source reports -1 for the count but still
    // parses the rate.
    MemFile piped(in.bytes);
    Y4mSource unknown(piped.f);
    ASSERT_TRUE(unknown.open());
    EXPECT_EQ(unknown.info().frame_count, -1);
    EXPECT_EQ(unknown.info().fps_num, 25);
}

TEST(Y4mSource, RejectsMalformedStreams) {
    const auto f16 = tavro_test::i420_pattern(16, 16, 0);
    const std::string good_frame = "FRAME\n" + std::string(f16.begin(), f16.end());
    struct Case {
        const char* name;
        std::string bytes;
        int good_frames;  // frames read before the fault; -1: the header fails
        const char* error_part;
    };
    // Neighbouring rows pin the order of the checks: 5000 bytes without the magic are "not a
    // YUV4MPEG2 stream", while 5000 after it are "overlong". W99999999999999999999 does not fit in
    // 64 bits, so it must be refused rather than wrapped to a small width. Frame numbers in the
    // messages start at 0, so a fault after two good frames names frame 2.
    const Case cases[] = {
        {"empty", "", -1, "empty input"},
        {"not_y4m", "hello world\n", -1, "not a YUV4MPEG2 stream"},
        {"magic_prefix_only", "YUV4MPEG2X W16 H16\n", -1, "not a YUV4MPEG2 stream"},
        {"binary_without_newline", std::string(5000, '\x01'), -1, "not a YUV4MPEG2 stream"},
        {"header_without_newline", "YUV4MPEG2 W16 H16", -1, "truncated"},
        {"overlong_header", "YUV4MPEG2 " + std::string(5000, 'X'), -1, "overlong"},
        {"colour_422", "YUV4MPEG2 W16 H16 C422\n", -1, "unsupported colour space 'C422'"},
        {"colour_444", "YUV4MPEG2 W16 H16 C444\n", -1, "unsupported colour space"},
        {"colour_mono", "YUV4MPEG2 W16 H16 Cmono\n", -1, "unsupported colour space"},
        {"colour_10bit", "YUV4MPEG2 W16 H16 C420p10\n", -1, "unsupported colour space"},
        {"width_zero", "YUV4MPEG2 W0 H16\n", -1, "bad frame width"},
        {"width_too_large", "YUV4MPEG2 W16385 H16\n", -1, "bad frame width"},
        {"width_huge", "YUV4MPEG2 W99999999999999999999 H16\n", -1, "bad frame width"},
        {"height_negative", "YUV4MPEG2 W16 H-16\n", -1, "bad frame height"},
        {"height_not_a_number", "YUV4MPEG2 W16 Habc\n", -1, "bad frame height"},
        {"no_height", "YUV4MPEG2 W16 F25:1\n", -1, "lacks the frame size"},
        {"rate_without_denominator", "YUV4MPEG2 W16 H16 F25\n", -1, "bad frame rate"},
        {"rate_zero", "YUV4MPEG2 W16 H16 F0:1\n", -1, "bad frame rate"},
        {"truncated_first_frame", "YUV4MPEG2 W16 H16\nFRAME\n" + std::string(100, 'a'), 0, "truncated frame 0"},
        {"truncated_third_frame", "YUV4MPEG2 W16 H16\n" + good_frame + good_frame + "FRAME\nabc", 2,
         "truncated frame 2 (3 of 384 bytes)"},
        {"bad_frame_marker", "YUV4MPEG2 W16 H16\n" + good_frame + "FRAMX\n", 1, "bad frame header at frame 1"},
        {"frame_header_cut", "YUV4MPEG2 W16 H16\n" + good_frame + "FRA", 1, "truncated frame header at frame 1"},
    };
    for (const Case& c : cases) {
        MemFile in(c.bytes);
        // No size is passed, so a truncation has to be noticed from the reads themselves.
        Y4mSource src(in.f);
        const bool opened = src.open();
        if (c.good_frames < 0) {
            EXPECT_FALSE(opened) << c.name;
            EXPECT_NE(src.error().find(c.error_part), std::string::npos) << c.name << ": " << src.error();
            // A source that failed to open is never asked for frames.
            continue;
        }
        ASSERT_TRUE(opened) << c.name << ": " << src.error();
        // The good frames must come through first: for truncated_third_frame, two calls give
        // kFrame and the third gives kError.
        for (int i = 0; i < c.good_frames; ++i) ASSERT_EQ(src.next(), Status::kFrame) << c.name << " frame " << i;
        EXPECT_EQ(src.next(), Status::kError) << c.name;
        EXPECT_NE(src.error().find(c.error_part), std::string::npos) << c.name << ": " << src.error();
    }
}

TEST(RawI420Source, ReadsFramesAndRejectsAPartialOne) {
    const auto f0 = tavro_test::i420_pattern(7, 5, 0), f1 = tavro_test::i420_pattern(7, 5, 1);
    std::string bytes(f0.begin(), f0.end());
    bytes.append(f1.begin(), f1.end());
    MemFile whole(bytes);
    RawI420Source src(whole.f, 7, 5, 25, 1, static_cast<int64_t>(bytes.size()));
    // The raw format has no header, so the count comes from the byte total and the size given to
    // the constructor: two frames' worth of bytes gives 2.
    EXPECT_EQ(src.info().frame_count, 2);
    ASSERT_EQ(src.next(), Status::kFrame);
    ASSERT_EQ(src.next(), Status::kFrame);
    EXPECT_EQ(std::memcmp(src.frame(), f1.data(), f1.size()), 0);
    EXPECT_EQ(src.next(), Status::kEnd);

    // One whole frame and 10 bytes of the next. Running out of data on a frame boundary is kEnd,
    // as above; running out inside a frame is an error.
    MemFile cut(bytes.substr(0, f0.size() + 10));
    RawI420Source partial(cut.f, 7, 5, 25, 1);
    ASSERT_EQ(partial.next(), Status::kFrame);
    EXPECT_EQ(partial.next(), Status::kError);
    EXPECT_NE(partial.error().find("truncated frame 1"), std::string::npos) << partial.error();
}

TEST(SyntheticSource, MovesAndIsReproducible) {
    SyntheticSource a, b;
    ASSERT_EQ(a.info().frame_count, SyntheticSource::kFrames);
    const size_t bytes = tavro_inspect::i420_frame_bytes(a.info().width, a.info().height);
    ASSERT_EQ(a.next(), Status::kFrame);
    // Copied out because a.next() is called again before the comparison, and the pointer from
    // frame() may not keep the old picture.
    std::vector<uint8_t> first(a.frame(), a.frame() + bytes);
    ASSERT_EQ(a.next(), Status::kFrame);
    EXPECT_NE(std::memcmp(first.data(), a.frame(), bytes), 0) << "the clip does not move";
    ASSERT_EQ(b.next(), Status::kFrame);
    EXPECT_EQ(std::memcmp(first.data(), b.frame(), bytes), 0);
    // Starts at 2 for the frames already taken from a, so the total is the whole clip and must
    // equal the advertised count.
    int n = 2;
    while (a.next() == Status::kFrame) ++n;
    EXPECT_EQ(n, SyntheticSource::kFrames);
}

// Seeded random mutations of a valid stream: whatever the bytes, the reader
// yields frames and then either the end or an error with a message (where
// the command stops), with sizes always in range and never more frames than
// the bytes can hold.
TEST(Y4mSource, SurvivesRandomMutations) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(tavro_test::i420_pattern(13, 7, i));
    const std::string valid = tavro_test::y4m_stream("YUV4MPEG2 W13 H7 F30:1 It A1:1 C420jpeg XYSCSS=420JPEG",
                                                     frames, " Ixyz");
    static const char kInteresting[] = " \n0123456789:WHFCIAXYUV4MPEG2FRAME-";
    uint32_t state = 7767517;
    // A linear congruential generator whose state wraps modulo 2^32. The shift drops the low bits,
    // which repeat with short periods. n must not be 0, as it is the divisor.
    auto rnd = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int opened = 0, ended_cleanly = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::string bytes = valid;
        const int edits = 1 + static_cast<int>(rnd(4));
        // An edit can empty the string, and the guard then stops before rnd() is asked for a
        // position in zero bytes.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            // Edits cluster in the headers, where the parsing is.
            const bool header = rnd(4) != 0;
            // Three edits in four land in the first 64 bytes, which hold the stream header and the
            // start of the first FRAME line; the rest fall anywhere.
            const size_t at = header ? rnd(static_cast<uint32_t>(std::min<size_t>(bytes.size(), 64)))
                                     : rnd(static_cast<uint32_t>(bytes.size()));
            // Half of the characters come from the header alphabet, to make near-valid tags; the -
            // 1 keeps the terminating NUL out of the draw.
            const char c = rnd(2) ? kInteresting[rnd(sizeof(kInteresting) - 1)] : static_cast<char>(rnd(256));
            switch (rnd(5)) {
                case 0: bytes[at] = c; break;
                case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                // Erases 1 to 8 bytes; near the end the count is clamped to what is left.
                case 2: bytes.erase(at, 1 + rnd(8)); break;
                case 3: bytes.resize(at); break;
                // Copies up to 199 bytes from a random place to position at, which can duplicate
                // tags, FRAME lines or picture data.
                case 4: bytes.insert(at, bytes.substr(rnd(static_cast<uint32_t>(bytes.size())), rnd(200))); break;
            }
        }
        MemFile in(bytes);
        Y4mSource src(in.f, static_cast<int64_t>(bytes.size()));
        if (!src.open()) {
            EXPECT_FALSE(src.error().empty()) << "iteration " << iter;
            continue;
        }
        ++opened;
        const StreamInfoCheck check{src.info()};
        ASSERT_TRUE(check.ok()) << "iteration " << iter << ": " << src.info().width << "x" << src.info().height;
        const size_t frame_bytes = tavro_inspect::i420_frame_bytes(src.info().width, src.info().height);
        size_t read = 0;
        Status s;
        while ((s = src.next()) == Status::kFrame) {
            ++read;
            // Also bounds the loop: a frame is at least one byte here, so a reader that kept
            // returning kFrame would soon exceed the input size and fail.
            ASSERT_LE(read * frame_bytes, bytes.size()) << "iteration " << iter << ": frames from nowhere";
        }
        if (s == Status::kError) {
            EXPECT_FALSE(src.error().empty()) << "iteration " << iter;
        } else {
            ++ended_cleanly;
        }
    }
    // The mutations must reach the frame reader, not only the header check.
    EXPECT_GT(opened, 500);
    // Counts a subset of opened: streams whose damage still let every read succeed up to kEnd.
    EXPECT_GT(ended_cleanly, 100);
    std::printf("%d of 3000 mutated streams opened, %d read to their end\n", opened, ended_cleanly);
}
