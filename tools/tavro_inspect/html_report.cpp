/*
 * Collects the scores of inspected frames and writes them as one self-contained HTML page. add()
 * runs once per inspected frame: it stores a point for the timeline and keeps, for each score, a
 * short list of the highest-scoring frames with their PNG thumbnails, so the images held stay
 * bounded while the points grow with the run. write() has page() build the whole text in memory
 * and then saves it. page() only reads the collected state and takes the totals from the caller's
 * Summary, so frames have to be added before it runs.
 */
#include "html_report.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame_source.h"
#include "image/image_desc.h"
#include "png_writer.h"

namespace tavro_inspect {

namespace {

using TAVRO_IMAGE::ImageDesc;

// The planes lie back to back with strides equal to their widths, and chroma sizes round up. For 5
// x 3 pixels cw is 3 and ch is 2, so U starts at byte 15, V at byte 21 and the buffer needs 27
// bytes.
ImageDesc i420_desc(uint8_t* base, int32_t w, int32_t h) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* u = base + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    return TAVRO_IMAGE::i420_desc(base, w, u, cw, v, cw, w, h);
}

// Text for HTML content and attribute values.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative,
            // count as control characters and break UTF-8 names.
            default:
                // Control characters (a file name may hold any byte) would
                // make the page invalid.
                if (static_cast<unsigned char>(c) < 0x20) out += "&#xFFFD;";
                else out += c;
        }
    }
    return out;
}

// Output past 127 characters is cut without notice, so this is for single numbers and short
// attributes; text of unknown length, such as a file name, is joined with + instead.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char text[128];
    std::snprintf(text, sizeof(text), fmt, args...);
    return text;
}

// 12.345 s, or 1:02.345 and 1:02:03.456 past a minute and an hour.
std::string clock_time(double seconds, int decimals = 3) {
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof(text), "%.*f s", decimals, seconds);
        return text;
    }
    const long long whole = static_cast<long long>(seconds);
    // The seconds within the current minute, fraction included: 3723.456 gives whole 3723 and rest
    // 3.456, printed as 1:02:03.456.
    const double rest = seconds - static_cast<double>(whole - whole % 60);
    // Two digits, the point and the decimals, so that zero padding gives 02.345. Without decimals
    // there is no point either, and the width is 2.
    const int width = decimals > 0 ? decimals + 3 : 2;
    if (whole < 3600)
        std::snprintf(text, sizeof(text), "%lld:%0*.*f", whole / 60, width, decimals, rest);
    else
        std::snprintf(text, sizeof(text), "%lld:%02lld:%0*.*f", whole / 3600, whole / 60 % 60, width, decimals, rest);
    return text;
}

// Percent-encodes one path component for a URL.
std::string url_component(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F. A slash is encoded as
    // well, so callers pass one component at a time and add the separators themselves.
    for (unsigned char c : s) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // A space becomes %20 and a colon %3A; a bare colon in the first component of a
            // relative URL would be read as the end of a scheme.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> components(const std::string& absolute) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < absolute.size()) {
        const size_t slash = absolute.find('/', pos);
        const size_t end = slash == std::string::npos ? absolute.size() : slash;
        // Empty pieces are skipped, so the leading slash adds nothing and the root directory gives
        // an empty list.
        if (end > pos) parts.push_back(absolute.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// Empty when the path does not exist or cannot be resolved. The result has no symbolic links, "."
// or "..", which lets relative_url() compare paths component by component.
std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// A relative URL from directory `from_dir` to file `target`; empty when
// either cannot be resolved.
std::string relative_url(const std::string& from_dir, const std::string& target) {
    const std::string dir = real_path(from_dir), file = real_path(target);
    if (dir.empty() || file.empty()) return std::string();
    const auto a = components(dir), b = components(file);
    // The last component of b, the file name, is kept out of the shared prefix so that the URL
    // ends in it. From /data/reports to "/data/clips/a b.mp4" common is 1 and the result is
    // ../clips/a%20b.mp4.
    size_t common = 0;
    while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
    std::string url;
    for (size_t i = common; i < a.size(); ++i) url += "../";
    for (size_t i = common; i < b.size(); ++i) url += (i > common ? "/" : "") + url_component(b[i]);
    return url;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For a file in the root, substr would give an empty path, which real_path() cannot resolve.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Tick spacing in seconds that gives at most about ten ticks over `span`.
double tick_step(double span) {
    static const double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    for (double step : kSteps)
        if (span / step <= 10) return step;
    // Spans above 72000 s get a step of whole hours: 100000 s gives 2.78, rounded up to 3 hours,
    // and so nine ticks after the one at zero.
    return std::ceil(span / 10 / 3600) * 3600;
}

// Indexed by score number. The timeline, its legend and the thumbnail headings all take their
// colours from here, so they match.
const char* const kScoreColours[kScoreCount] = {"#c0392b", "#2471a3", "#1e8449"};

}  // namespace

bool make_thumbnail(const uint8_t* i420, int32_t width, int32_t height, int32_t max_width, int32_t max_height,
                    std::vector<uint8_t>* rgb, int32_t* thumb_width, int32_t* thumb_height) {
    if (i420 == nullptr || width <= 0 || height <= 0 || max_width <= 0 || max_height <= 0) return false;
    // The cap of 1 keeps small frames from being enlarged. 1920 x 1080 into 160 x 160 gives a
    // scale of 1/12 and a thumbnail of 160 x 90.
    const double scale = std::min({1.0, static_cast<double>(max_width) / width, static_cast<double>(max_height) / height});
    // At least one pixel a side, since the short side of a very long, thin frame could round to
    // zero.
    const int32_t tw = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * scale)));
    const int32_t th = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * scale)));

    // The image library reads through non-const pointers but never writes
    // the source.
    uint8_t* source = const_cast<uint8_t*>(i420);
    int32_t w = width, h = height;
    std::vector<uint8_t> current, next;
    // Each step writes into next and then swaps, so source points into current and the following
    // step never writes over its own input. The caller's frame is the input only until the first
    // step succeeds.
    auto resize_to = [&](int32_t nw, int32_t nh) {
        next.resize(i420_frame_bytes(nw, nh));
        ImageDesc src = i420_desc(source, w, h), dst = i420_desc(next.data(), nw, nh);
        if (TAVRO_IMAGE::resize(&src, &dst, TAVRO_IMAGE::kFilterBilinear) != 0) return false;
        current.swap(next);
        source = current.data();
        w = nw;
        h = nh;
        return true;
    };
    // A bilinear step of 2:1 averages 2 x 2 pixels; one large step would
    // sample a few pixels and alias.
    while (w / 2 >= tw && h / 2 >= th && w >= 4 && h >= 4)
        if (!resize_to(w / 2, h / 2)) return false;
    // The halving stops before either side would fall below the target, and this step covers the
    // rest. For 1920 x 1080 to 160 x 90 the loop passes 960 x 540, 480 x 270 and 240 x 135; the
    // next width, 120, would be too small.
    if ((w != tw || h != th) && !resize_to(tw, th)) return false;

    rgb->assign(static_cast<size_t>(tw) * th * 3, 0);
    ImageDesc src = i420_desc(source, w, h);
    ImageDesc dst{};
    dst.plane[0] = rgb->data();
    dst.width[0] = tw;
    dst.height[0] = th;
    // Rows of three bytes a pixel without padding, the same stride that add() gives to the PNG
    // encoder.
    dst.stride[0] = tw * 3;
    dst.format = TAVRO_IMAGE::kFormatPacked3_0;
    // The output sizes are set only once this last step has succeeded. After a failure add()
    // therefore still has 0 x 0 and an empty PNG, and page() shows text in place of the image.
    if (TAVRO_IMAGE::convert(&src, &dst, TAVRO_IMAGE::I420_TO_RGB) != 0) return false;
    *thumb_width = tw;
    *thumb_height = th;
    return true;
}

void HtmlReport::add(int64_t index, double time, const float* scores, const uint8_t* i420, int32_t width,
                     int32_t height) {
    Point p{index, time, {}};
    for (int k = 0; k < kScoreCount; ++k) p.scores[k] = scores[k];
    points_.push_back(p);

    // One frame may enter several lists. Its thumbnail is made for the first list that takes it
    // and copied for the others, so a frame that enters none costs no scaling or encoding.
    bool made = false;
    Thumbnail made_thumb{index, time, 0, 0, 0, std::string()};
    for (int k = 0; k < kScoreCount; ++k) {
        std::vector<Thumbnail>& top = top_[k];
        // A full list takes only a score strictly above its last entry, so on a tie the frame
        // added earlier stays.
        if (static_cast<int>(top.size()) >= kThumbnailsPerScore && !(scores[k] > top.back().score)) continue;
        if (!made) {
            std::vector<uint8_t> rgb;
            if (make_thumbnail(i420, width, height, kThumbnailWidth, kThumbnailHeight, &rgb, &made_thumb.width,
                               &made_thumb.height))
                made_thumb.png = encode_png_rgb(rgb.data(), made_thumb.width, made_thumb.height, made_thumb.width * 3);
            // Set even when no thumbnail could be made, so that it is not tried again for the next
            // score.
            made = true;
        }
        Thumbnail t = made_thumb;
        t.score = scores[k];
        // Inserting before the first lower score keeps the list in descending order, with equals
        // in the order they were added: a new 0.7 goes into 0.9, 0.7, 0.4 just before the 0.4.
        // page() relies on front() being the highest.
        auto at = std::find_if(top.begin(), top.end(), [&](const Thumbnail& o) { return o.score < t.score; });
        top.insert(at, t);
        if (static_cast<int>(top.size()) > kThumbnailsPerScore) top.pop_back();
    }
}

std::string HtmlReport::page(const ReportInput& input, const Summary& summary, const std::string& run_error,
                             const std::string& report_dir) const {
    std::string h;
    // An estimate that limits reallocation, not a limit. A point inside the plot takes up to 12
    // characters with its leading space, as in 936.0,266.0, and there is one for each of the three
    // scores.
    h.reserve(4096 + points_.size() * 3 * 14 + 64 * 1024);
    const std::string title = "Content inspection: " + input.label;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing is loaded from anywhere: styles inline, images as data URIs.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'\">\n";
    h += "<title>" + escape(title) + "</title>\n";
    h += "<style>\n"
         "body{font-family:system-ui,sans-serif;margin:24px;color:#222;background:#fff;max-width:1000px}\n"
         "h1{font-size:1.4em;margin:0 0 4px}h2{font-size:1.1em;margin:28px 0 8px}h3{font-size:1em;margin:16px 0 6px}\n"
         ".meta{color:#555;margin:0}.error{color:#a00;font-weight:bold}\n"
         "svg{display:block;border:1px solid #ddd;background:#fcfcfc}\n"
         "svg text{font-size:11px;fill:#555}svg .grid{stroke:#e4e4e4}svg .axis{stroke:#888}\n"
         "svg .score{fill:none;stroke-width:1.5}svg .mark{stroke:#999;stroke-dasharray:2 3}\n"
         "table{border-collapse:collapse}td,th{padding:4px 12px;text-align:right;border-bottom:1px solid #eee}\n"
         "th:first-child,td:first-child{text-align:left}\n"
         ".thumbs{display:flex;flex-wrap:wrap;gap:12px}figure{margin:0}figure img{display:block;border:1px solid "
         "#ccc}\n"
         "figcaption{font-size:12px;color:#444;margin-top:3px}.swatch{display:inline-block;width:12px;height:3px;"
         "vertical-align:middle;margin-right:6px}\n"
         "</style>\n</head>\n<body>\n";
    h += "<h1>" + escape(title) + "</h1>\n";
    // The cast keeps the fraction in the division. With three significant digits 12.5 stays 12.5,
    // while 30000/1001 is shown as 30.
    std::string meta = std::to_string(input.width) + " × " + std::to_string(input.height) + " pixels, " +
                       format("%.3g", static_cast<double>(input.fps_num) / input.fps_den) + " frames/s; " +
                       std::to_string(points_.size()) + " frames inspected";
    if (input.every > 1) meta += " (one in " + std::to_string(input.every) + ")";
    meta += format(" at %.1f frames/s", summary.fps());
    h += "<p class=\"meta\">" + escape(meta) + "</p>\n";
    if (!run_error.empty()) h += "<p class=\"error\">The run ended early: " + escape(run_error) + "</p>\n";

    // --- Timeline -----------------------------------------------------------
    const int kWidth = 960, kHeight = 300, kLeft = 44, kRight = 24, kTop = 12, kBottom = 34;
    // The margins leave a plot of 892 x 254 units for the axis labels to sit around.
    const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
    double t_end = 0;
    for (const Point& p : points_) t_end = std::max(t_end, p.time);
    // With no frames, or only frames at time 0, x_of() would otherwise divide by zero.
    if (t_end <= 0) t_end = 1;
    auto x_of = [&](double t) { return kLeft + t / t_end * plot_w; };
    // SVG y grows downwards, so a score of 1 lands at 12, the top of the plot, and 0 at 266.
    // Clamping keeps scores outside 0 to 1 from being drawn beyond the plot.
    auto y_of = [&](double s) { return kTop + (1.0 - std::min(1.0, std::max(0.0, s))) * plot_h; };

    h += "<h2>Scores over time</h2>\n";
    h += "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(kHeight) + "\" role=\"img\" aria-label=\"the three scores over the frame time\">\n";
    for (int i = 0; i <= 4; ++i) {
        const double s = i / 4.0, y = y_of(s);
        h += format("<line class=\"grid\" x1=\"%d\"", kLeft) + format(" y1=\"%.1f\"", y) +
             format(" x2=\"%d\"", kWidth - kRight) + format(" y2=\"%.1f\"/>", y);
        h += format("<text x=\"%d\"", kLeft - 6) + format(" y=\"%.1f\" text-anchor=\"end\"", y + 4) +
             format(">%.2f</text>\n", s);
    }
    const double step = tick_step(t_end);
    // The margin of 1e-9 saves the last tick from rounding in the repeated addition: three steps
    // of 0.1 add up to slightly more than 0.3 and would miss a t_end of 0.3.
    for (double t = 0; t <= t_end + 1e-9; t += step) {
        const double x = x_of(t);
        h += format("<line class=\"grid\" x1=\"%.1f\"", x) + format(" y1=\"%d\"", kTop) + format(" x2=\"%.1f\"", x) +
             format(" y2=\"%.1f\"/>", kTop + plot_h);
        // One decimal is needed only for steps below a second; with a step of 30 the labels read 0
        // s, 30 s, 1:00.
        h += format("<text x=\"%.1f\"", x) + format(" y=\"%.1f\" text-anchor=\"middle\">", kTop + plot_h + 16) +
             escape(clock_time(t, step < 1 ? 1 : 0)) + "</text>\n";
    }
    h += format("<text x=\"%.1f\"", kLeft + plot_w / 2) + format(" y=\"%d\" text-anchor=\"middle\">", kHeight - 3) +
         "frame time</text>\n";
    h += format("<line class=\"axis\" x1=\"%d\"", kLeft) + format(" y1=\"%.1f\"", kTop + plot_h) +
         format(" x2=\"%d\"", kWidth - kRight) + format(" y2=\"%.1f\"/>\n", kTop + plot_h);
    // The frames shown as thumbnails, as marks the thumbnails link to.
    std::vector<int64_t> marked;
    for (int k = 0; k < kScoreCount; ++k)
        for (const Thumbnail& t : top_[k])
            if (std::find(marked.begin(), marked.end(), t.index) == marked.end()) {
                // A frame in several lists gets a single mark, because its id has to be unique for
                // the thumbnail links. The marks are written before the score lines, which are
                // therefore painted over them.
                marked.push_back(t.index);
                const double x = x_of(t.time);
                h += "<line class=\"mark\" id=\"frame-" + std::to_string(t.index) + "\"" + format(" x1=\"%.1f\"", x) +
                     format(" y1=\"%d\"", kTop) + format(" x2=\"%.1f\"", x) + format(" y2=\"%.1f\"/>\n", kTop + plot_h);
            }
    // One point per inspected frame and score.
    for (int k = 0; k < kScoreCount; ++k) {
        h += "<polyline class=\"score\" data-score=\"" + std::to_string(k) + "\" stroke=\"" + kScoreColours[k] +
             "\" points=\"";
        char pt[48];
        for (size_t i = 0; i < points_.size(); ++i) {
            // The separator comes before each point except the first. Points keep the order of the
            // add() calls, so the line runs from left to right only when the times do not
            // decrease.
            std::snprintf(pt, sizeof(pt), "%s%.1f,%.1f", i ? " " : "", x_of(points_[i].time),
                          y_of(points_[i].scores[k]));
            h += pt;
        }
        h += "\"/>\n";
    }
    h += "</svg>\n<p class=\"meta\">";
    for (int k = 0; k < kScoreCount; ++k)
        h += std::string("<span class=\"swatch\" style=\"background:") + kScoreColours[k] + "\"></span>score" +
             std::to_string(k) + (k + 1 < kScoreCount ? " &nbsp; " : "");
    h += "</p>\n";

    // --- Summary --------------------------------------------------------------
    h += "<h2>Summary</h2>\n<table id=\"summary\">\n<tr><th></th>";
    for (int k = 0; k < kScoreCount; ++k) h += "<th>score" + std::to_string(k) + "</th>";
    h += "</tr>\n<tr><td>mean</td>";
    for (int k = 0; k < kScoreCount; ++k) h += format("<td>%.6f</td>", summary.mean(k));
    h += "</tr>\n<tr><td>max</td>";
    for (int k = 0; k < kScoreCount; ++k) h += format("<td>%.6f</td>", summary.max[k]);
    h += "</tr>\n<tr><td>max at</td>";
    for (int k = 0; k < kScoreCount; ++k) {
        // The list is empty when no frame was added, and front() must not be called then.
        if (top_[k].empty()) {
            h += "<td>–</td>";
            continue;
        }
        // Among equal highest scores this is the frame that was added first.
        const Thumbnail& best = top_[k].front();
        h += "<td>" + escape(clock_time(best.time)) + " (frame " + std::to_string(best.index) + ")</td>";
    }
    h += "</tr>\n</table>\n<p class=\"meta\">" + std::to_string(summary.frames) + " frames inspected" +
         format(", %.1f frames/s.", summary.fps()) + "</p>\n";

    // --- Thumbnails -----------------------------------------------------------
    const std::string video_url = input.video_path.empty() ? std::string() : relative_url(report_dir, input.video_path);
    h += "<h2>Frames with the highest scores</h2>\n";
    if (!png_supported()) h += "<p class=\"meta\">(this build has no zlib, so no thumbnails)</p>\n";
    for (int k = 0; k < kScoreCount; ++k) {
        h += "<h3><span class=\"swatch\" style=\"background:" + std::string(kScoreColours[k]) + "\"></span>score" +
             std::to_string(k) + "</h3>\n<div class=\"thumbs\" data-score=\"" + std::to_string(k) + "\">\n";
        // Highest score first. When relative_url() gave nothing, the link goes to the mark written
        // above for the same frame, so each frame listed here needs one there.
        for (const Thumbnail& t : top_[k]) {
            // A thumbnail opens the video at its time (a media fragment) or,
            // without a file, points at its mark on the timeline.
            const std::string href = !video_url.empty() ? video_url + format("#t=%.3f", t.time)
                                                        : "#frame-" + std::to_string(t.index);
            const std::string caption = format("%.4f", t.score) + " · frame " + std::to_string(t.index) + " · " +
                                        clock_time(t.time);
            h += "<figure><a href=\"" + escape(href) + "\" title=\"" + escape("frame " + std::to_string(t.index) +
                 " at " + clock_time(t.time)) + "\">";
            // Without an image the frame number becomes the link text, so the entry can still be
            // clicked.
            if (!t.png.empty())
                h += "<img src=\"data:image/png;base64," + base64(t.png) + "\" width=\"" + std::to_string(t.width) +
                     "\" height=\"" + std::to_string(t.height) + "\" alt=\"" + escape("frame " +
                     std::to_string(t.index)) + "\">";
            else
                h += "frame " + std::to_string(t.index);
            h += "</a><figcaption>" + escape(caption) + "</figcaption></figure>\n";
        }
        h += "</div>\n";
    }
    h += "<p class=\"meta\">Written by tavro-inspect. Which class each score stands for is fixed by the model's "
         "weights.</p>\n</body>\n</html>\n";
    return h;
}

bool HtmlReport::write(const std::string& path, const ReportInput& input, const Summary& summary,
                       const std::string& run_error, std::string* error) const {
    // The text is complete before fopen empties an existing report. Links are made relative to the
    // report's own directory, so they hold when report and video move together.
    const std::string text = page(input, summary, run_error, directory_of(path));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write the report '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved at once, because the fclose below may change errno.
    const int write_errno = errno;
    // fclose stands first so that it runs even after a short write. It also flushes the last
    // buffered bytes, so a full disk may show up only here; the message then uses the errno of
    // whichever call failed first.
    if (std::fclose(f) != 0 || !wrote) {
        *error = "cannot write the report '" + path + "': " + std::strerror(wrote ? errno : write_errno);
        return false;
    }
    return true;
}

}  // namespace tavro_inspect
