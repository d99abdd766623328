// tavro-inspect --report: the PNG and Base64 encoders, the page's content and
// escaping, and the page as headless Chromium renders it (console errors,
// timeline points, decoded thumbnails, a screenshot kept as a test artefact).
#include <gtest/gtest.h>
#if __has_include(<zlib.h>)
#include <zlib.h>
// Compiles the inflating PNG test only where the zlib header exists. Whether the encoder itself
// has zlib is a separate question, asked at run time through png_supported().
#define TAVRO_TEST_HAVE_ZLIB 1
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "cli_run.h"
#include "png_writer.h"
#include "y4m_fixture.h"

using namespace tavro_cli;

namespace {

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". part must not be empty: the
// search would never advance.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Points in each polyline of the page, in order.
std::vector<size_t> polyline_points(const std::string& html) {
    std::vector<size_t> counts;
    for (size_t at = html.find("<polyline"); at != std::string::npos; at = html.find("<polyline", at + 1)) {
        // The 8 skips points=" itself, so begin is the first character of the value and end its
        // closing quote.
        const size_t begin = html.find("points=\"", at) + 8, end = html.find('"', begin);
        const std::string points = html.substr(begin, end - begin);
        // Points are separated by single spaces, so "0,5 1,7 2,6" has two spaces and three points;
        // an empty value is handled apart because it would count as one.
        counts.push_back(points.empty() ? 0 : count(points, " ") + 1);
    }
    return counts;
}

// An 11-frame stream; with --every 2 six frames are inspected.
std::string write_clip(const std::string& name) {
    std::vector<std::vector<uint8_t>> frames;
    // Eleven frames leave 0, 2, 4, 6, 8 and 10 under --every 2, so a full run and a thinned one
    // give different counts, 11 and 6.
    for (int i = 0; i < 11; ++i) frames.push_back(tavro_test::i420_pattern(97, 65, i));
    const std::string path = temp_path(name);
    tavro_test::write_file(path, tavro_test::y4m_stream("YUV4MPEG2 W97 H65 F10:1", frames));
    return path;
}

}  // namespace

#ifdef TAVRO_TEST_HAVE_ZLIB
namespace {

// Reads a big-endian number as PNG stores it: 00 00 00 03 gives 3. Each char goes through uint8_t
// first, because a signed char above 0x7F would spread its sign over the upper bytes. Four bytes
// must remain from at.
uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

}  // namespace

TEST(PngWriter, ChunksCrcAndPixelsSurviveInflation) {
    if (!tavro_inspect::png_supported()) GTEST_SKIP() << "built without zlib";
    const int w = 3, h = 2, stride = 10;  // rows padded: only 9 bytes of each count
    std::vector<uint8_t> rgb(stride * h);
    // 37 is odd, so the 20 byte values all differ, and a padding byte taken for a pixel shows up
    // in the comparison.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::string png = tavro_inspect::encode_png_rgb(rgb.data(), w, h, stride);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    std::vector<std::string> types;
    std::string idat;
    // Starts after the 8-byte signature. A chunk is length, type, data and CRC, which is 12 bytes
    // plus the data: IHDR has 13 data bytes, so the next chunk begins at 8 + 25 = 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the size 4 + length.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(png.data() + at + 4), 4 + length);
        EXPECT_EQ(be32(png, at + 8 + length), static_cast<uint32_t>(crc)) << type;
        types.push_back(type);
        if (type == "IHDR") {
            EXPECT_EQ(be32(data, 0), 3u);
            EXPECT_EQ(be32(data, 4), 2u);
            EXPECT_EQ(data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));
        }
        if (type == "IDAT") idat += data;
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Each row is one filter byte and 9 pixel bytes, 20 in all for two rows. The spare byte lets a
    // stream that is one byte too long show up as a wrong raw_size.
    std::vector<uint8_t> raw(h * (1 + 3 * w) + 1);
    // Passed in as the buffer's capacity and overwritten with the inflated length.
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(raw_size, static_cast<uLongf>(h * (1 + 3 * w)));
    for (int y = 0; y < h; ++y) {
        // Filter type 0 stores the pixels unchanged, which is what allows the direct comparison
        // with rgb below.
        EXPECT_EQ(raw[y * (1 + 3 * w)], 0) << "filter type of row " << y;
        for (int i = 0; i < 3 * w; ++i) EXPECT_EQ(raw[y * (1 + 3 * w) + 1 + i], rgb[y * stride + i]);
    }
    // A picture without pixels gives an empty string, not a PNG.
    EXPECT_EQ(tavro_inspect::encode_png_rgb(rgb.data(), 0, 2, stride), "");
}
#endif

TEST(PngWriter, Base64OfTheStandardVectors) {
    // Lengths 0 to 6 go through each padding case twice: two signs, one sign and none.
    const char* const cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(tavro_inspect::base64(c[0]), c[1]) << c[0];
    // Bytes above 0x7F and an embedded NUL, hence the explicit length 3. The bits split into 63,
    // 63, 56 and 0, which are "//4A".
    EXPECT_EQ(tavro_inspect::base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(InspectReport, PageHoldsTimelineSummaryAndEscapedLinkedThumbnails) {
    // A file name with markup characters: it must reach the page as text and
    // the links as a percent-encoded relative URL.
    const std::string clip = write_clip("a <b> & \"c\".y4m");
    const std::string page = temp_path("report.html");
    // The single quotes carry the spaces, markup and double quotes through the shell, so a clip
    // name may not contain a single quote itself.
    const RunResult r = run_inspect("--csv --every 2 --report '" + page + "' '" + clip + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 7u) << "the usual output still goes to stdout";
    const std::string html = slurp(page);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // Three timelines with one point for each inspected frame.
    EXPECT_EQ(polyline_points(html), (std::vector<size_t>{6, 6, 6}));
    // Searches the whole page, so the report's own markup cannot use a plain <b> tag either.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("a &lt;b&gt; &amp; &quot;c&quot;.y4m"), std::string::npos);
    // The closing quote in the pattern makes the time the end of the link, with nothing after
    // 0.000.
    EXPECT_NE(html.find("a%20%3Cb%3E%20%26%20%22c%22.y4m#t=0.000\""), std::string::npos);
    EXPECT_EQ(count(html, "<table id=\"summary\">"), 1u);
    EXPECT_NE(html.find("<td>max at</td>"), std::string::npos);
    if (tavro_inspect::png_supported()) {
        // Twelve thumbnails, embedded as data; the browser test below finds them as three groups
        // of four.
        EXPECT_EQ(count(html, "src=\"data:image/png;base64,"), 12u);
    }
    // Nothing outside the page is loaded.
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);

    // Standard input has no file to link to: thumbnails point at their mark
    // on the timeline.
    const RunResult piped = run_inspect("--json --report '" + page + "' -", "cat '" + clip + "'");
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::string from_pipe = slurp(page);
    EXPECT_EQ(polyline_points(from_pipe), (std::vector<size_t>{11, 11, 11}));
    EXPECT_NE(from_pipe.find("href=\"#frame-"), std::string::npos);
    // The 7 skips href="# so that id starts at "frame-" and can be looked up as the id attribute
    // of a mark.
    const size_t mark = from_pipe.find("href=\"#frame-") + 7;
    const std::string id = from_pipe.substr(mark, from_pipe.find('"', mark) - mark);
    EXPECT_NE(from_pipe.find("id=\"" + id + "\""), std::string::npos) << id;
}

TEST(InspectReport, ARunThatFailsStillWritesItsFramesAndAnUnwritableReportIsAnError) {
    const auto f16 = tavro_test::i420_pattern(16, 16, 0);
    const std::string frame = "FRAME\n" + std::string(f16.begin(), f16.end());
    const std::string cut = temp_path("cut.y4m"), page = temp_path("cut.html");
    // Two whole frames and then 3 bytes of a third, so the report must hold two points per
    // timeline as well as the reason for stopping.
    tavro_test::write_file(cut, "YUV4MPEG2 W16 H16 F25:1\n" + frame + frame + "FRAME\n123");
    const RunResult r = run_inspect("--json --report '" + page + "' '" + cut + "'");
    EXPECT_EQ(r.status, 1);
    const std::string html = slurp(page);
    EXPECT_EQ(polyline_points(html), (std::vector<size_t>{2, 2, 2}));
    EXPECT_NE(html.find("The run ended early: "), std::string::npos);
    EXPECT_NE(html.find("truncated frame 2"), std::string::npos);

    const RunResult unwritable = run_inspect("--json --report /nonexistent/dir/r.html '" + cut + "'");
    // The cut clip gives status 1 by itself, so it is the message below that shows the report
    // failure was noticed.
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("tavro-inspect: cannot write the report '/nonexistent/dir/r.html'"),
              std::string::npos)
        << unwritable.err;
    // --report without its path is a usage error, with its own status 2.
    const RunResult bad_option = run_inspect("--report");
    EXPECT_EQ(bad_option.status, 2);
}

TEST(InspectReport, ChromiumRendersThePageWithoutErrors) {
    const char* browser = nullptr;
    // The first name found on the PATH wins. Without a browser, node or thumbnails the test is
    // skipped, not failed.
    for (const char* name : {"chromium", "chromium-browser"})
        if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0) {
            browser = name;
            break;
        }
    if (browser == nullptr) GTEST_SKIP() << "no chromium (Debian: chromium)";
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node to drive chromium";
    if (!tavro_inspect::png_supported()) GTEST_SKIP() << "built without zlib: no thumbnails";

    const std::string clip = write_clip("browser.y4m");
    const std::string artefacts = TAVRO_TEST_ARTIFACT_DIR;
    ASSERT_EQ(std::system(("mkdir -p '" + artefacts + "'").c_str()), 0);
    const std::string page = artefacts + "/report.html", shot = artefacts + "/report_screenshot.png";
    // The artefact directory outlives a run, so an old screenshot has to go or the size check at
    // the end could pass on it.
    std::remove(shot.c_str());
    const RunResult r = run_inspect("--json --every 2 --report '" + page + "' '" + clip + "'");
    ASSERT_EQ(r.status, 0) << r.err;

    // A fresh profile per run.
    const std::string profile = temp_path("chromium_profile");
    const std::string facts_file = temp_path("browser_facts");
    // timeout ends the script after 90 seconds and kills it 5 seconds later if it is still there,
    // so a hung browser cannot block the suite. What the script prints becomes the facts file.
    const std::string cmd = "mkdir -p '" + profile + "' && timeout -k 5 90 node '" + TAVRO_REPORT_CHECK_JS + "' " +
                            browser + " '" + page + "' '" + shot + "' '" + profile + "' >'" + facts_file + "'";
    const int status = std::system(cmd.c_str());
    // Runs before the status is asserted, so the profile is removed after a failure too.
    std::system(("rm -rf '" + profile + "'").c_str());
    ASSERT_EQ(status, 0) << "driving chromium failed";

    std::vector<std::string> errors;
    std::string polylines, thumbs;
    int images = 0;
    // Each fact is a line with a keyword in front; 10 and 7 are the lengths of "polylines " and
    // "thumbs ". An image line counts only if both numbers parse, and a zero size means the
    // picture was not decoded.
    for (const std::string& l : lines(slurp(facts_file))) {
        if (l.rfind("error ", 0) == 0) errors.push_back(l);
        if (l.rfind("polylines ", 0) == 0) polylines = l.substr(10);
        if (l.rfind("thumbs ", 0) == 0) thumbs = l.substr(7);
        int w = 0, h = 0;
        if (std::sscanf(l.c_str(), "image %d %d", &w, &h) == 2) {
            ++images;
            EXPECT_GT(w, 0) << l;
            EXPECT_GT(h, 0) << l;
        }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(polylines, "6 6 6") << "one point per inspected frame";
    EXPECT_EQ(thumbs, "4 4 4");
    EXPECT_EQ(images, 12);
    EXPECT_GT(slurp(shot).size(), 1000u) << "screenshot " << shot;
}
