// The HTML report of a run (--report FILE): one self-contained page with the
// three scores as a timeline (inline SVG, frame time on the axis), the
// summary table and, per score, thumbnails of the frames where it is highest
// (PNG data URIs), each linked to its time in the video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"

namespace tavro_inspect {

struct ReportInput {
    std::string label;       // the input's name as shown
    std::string video_path;  // the input file, for links to a frame's time; empty for stdin and the built-in clip
    int32_t width = 0, height = 0;
    int32_t fps_num = 25, fps_den = 1;
    int64_t every = 1;
};

// Packed RGB of a tightly packed I420 frame scaled to fit within
// max_width x max_height with its aspect ratio kept (the image library's
// bilinear filter, halving first so that every source pixel counts).
bool make_thumbnail(const uint8_t* i420, int32_t width, int32_t height, int32_t max_width, int32_t max_height,
                    std::vector<uint8_t>* rgb, int32_t* thumb_width, int32_t* thumb_height);

class HtmlReport {
public:
    static constexpr int kThumbnailsPerScore = 4;
    static constexpr int32_t kThumbnailWidth = 192, kThumbnailHeight = 144;

    // Records one inspected frame; `i420` (tightly packed) is used only when
    // the frame is among the highest of a score so far.
    void add(int64_t index, double time, const float* scores, const uint8_t* i420, int32_t width, int32_t height);
    // Writes the page. `run_error` (may be empty) tells why the run ended
    // early. False with a message when the file cannot be written.
    bool write(const std::string& path, const ReportInput& input, const Summary& summary,
               const std::string& run_error, std::string* error) const;
    // The page as text (write() stores it); `report_dir` is where links
    // to the video are relative to.
    std::string page(const ReportInput& input, const Summary& summary, const std::string& run_error,
                     const std::string& report_dir) const;

private:
    struct Point {
        int64_t index;
        double time;
        float scores[kScoreCount];
    };
    struct Thumbnail {
        int64_t index;
        double time;
        float score;
        int32_t width, height;
        std::string png;  // empty when it could not be made
    };
    std::vector<Point> points_;
    std::vector<Thumbnail> top_[kScoreCount];  // highest score first; ties keep the earlier frame
};

}  // namespace tavro_inspect
