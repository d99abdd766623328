// Video files of any container and codec the FFmpeg libraries read (MP4,
// Matroska, AVI, ... with H.264, MPEG-4, MJPEG, FFV1, ...). Built only when
// CMake finds libavformat, libavcodec, libswscale and libavutil
// (TAVRO_INSPECT_HAVE_FFMPEG); the extension never links them.
#pragma once

#include <memory>
#include <string>

#include "frame_source.h"

namespace tavro_inspect {

// True when this build reads video files through FFmpeg.
bool video_files_supported();

// The first video stream of a file, decoded frame by frame. Frames that are
// not 8-bit 4:2:0 (4:2:2, 4:4:4, 10-bit, RGB, ...) are converted to I420 of
// the stream's size; time stamps come from the stream's presentation times.
// A read or decode error, or a frame the decoder marks as damaged, ends the
// stream with kError after the frames that decoded cleanly.
class VideoFileSource : public FrameSource {
public:
    explicit VideoFileSource(std::string path);
    ~VideoFileSource() override;
    // Opens the file and its decoder; false with a message in error().
    bool open();
    Status next() override;
    Status skip() override;

    struct State;  // FFmpeg contexts (defined in the .cpp)

private:
    Status decode(bool convert);
    Status end_of_stream();
    void stop_reading(State& s, std::string what, std::string why);
    std::string path_;
    std::unique_ptr<State> state_;
};

}  // namespace tavro_inspect
