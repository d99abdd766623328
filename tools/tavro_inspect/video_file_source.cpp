#include "video_file_source.h"

#include <cstdio>

#ifdef TAVRO_INSPECT_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace tavro_inspect {

#ifdef TAVRO_INSPECT_HAVE_FFMPEG

bool video_files_supported() { return true; }

namespace {

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(code, text, sizeof(text)) < 0) return "error " + std::to_string(code);
    return text;
}

bool is_i420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

struct VideoFileSource::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    AVRational time_base{0, 1};
    int64_t start_pts = AV_NOPTS_VALUE;  // presentation time shown as 0
    int64_t frames = 0;                  // frames delivered or skipped so far
    double duration = -1;                // seconds the header promises, or -1
    double frame_interval = 0.04;        // seconds between frames at the nominal rate
    double last_time = -1;               // time stamp of the last frame decoded
    // When the length comes from the container (the streams do not give
    // their own, as in Matroska): its start, and the latest end of a packet
    // of any stream read so far, both in seconds.
    bool container_length = false;
    double container_start = 0;
    double packets_end = -1;
    std::string problem, problem_detail;  // why reading stopped early, if it did
    bool flushing = false;               // end of file: the decoder is being drained

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

namespace {

// Folds the end of `packet` (presentation or decoding time plus duration),
// relative to the container's start, into s.packets_end.
void note_packet_end(VideoFileSource::State& s, const AVPacket& packet) {
    if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= s.format->nb_streams) return;
    const int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (at == AV_NOPTS_VALUE) return;
    const AVRational base = s.format->streams[packet.stream_index]->time_base;
    const double end = static_cast<double>(at + (packet.duration > 0 ? packet.duration : 0)) * av_q2d(base) -
                       s.container_start;
    if (end > s.packets_end) s.packets_end = end;
}

}  // namespace

VideoFileSource::VideoFileSource(std::string path) : path_(std::move(path)) {}

VideoFileSource::~VideoFileSource() = default;

bool VideoFileSource::open() {
    // The libraries' own log lines would break the one-error-line rule;
    // every failure is reported through error() instead.
    av_log_set_level(AV_LOG_QUIET);
    state_.reset(new State());
    State& s = *state_;
    // A file name is a file name: "file:" keeps FFmpeg from reading a
    // prefix such as "concat:" or "http:" as a protocol, and the protocol
    // list keeps files that name other resources (playlists, references)
    // to local files.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&s.format, ("file:" + path_).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        error_ = "not a YUV4MPEG2 stream, and not a video file FFmpeg reads (" + av_error_text(r) + ")";
        return false;
    }
    r = avformat_find_stream_info(s.format, nullptr);
    if (r < 0) {
        error_ = "cannot read the stream parameters (" + av_error_text(r) + ")";
        return false;
    }
    const AVCodec* decoder = nullptr;
    r = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (r < 0) {
        error_ = r == AVERROR_DECODER_NOT_FOUND ? "no decoder for the video stream" : "no video stream in the file";
        return false;
    }
    s.stream = r;
    const AVStream* stream = s.format->streams[r];
    s.codec = avcodec_alloc_context3(decoder);
    s.packet = av_packet_alloc();
    s.picture = av_frame_alloc();
    if (s.codec == nullptr || s.packet == nullptr || s.picture == nullptr) {
        error_ = "out of memory opening the decoder";
        return false;
    }
    r = avcodec_parameters_to_context(s.codec, stream->codecpar);
    // Decoder threads as many as the machine has: with frame threading the
    // next frames decode while the inspector works on this one.
    s.codec->thread_count = 0;
    if (r < 0 || (r = avcodec_open2(s.codec, decoder, nullptr)) < 0) {
        error_ = std::string("cannot open the ") + decoder->name + " decoder (" + av_error_text(r) + ")";
        return false;
    }
    const int w = s.codec->width, h = s.codec->height;
    if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) {
        error_ = "frame size " + std::to_string(w) + "x" + std::to_string(h) + " outside 1 to " +
                 std::to_string(kMaxDimension);
        return false;
    }
    info_.width = w;
    info_.height = h;
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        info_.fps_num = rate.num;
        info_.fps_den = rate.den;
    }
    info_.frame_count = stream->nb_frames > 0 ? stream->nb_frames : -1;
    s.time_base = stream->time_base;
    s.start_pts = stream->start_time;
    s.frame_interval = static_cast<double>(info_.fps_den) / info_.fps_num;
    // The length the header gives (not one guessed from the bit rate): a
    // file that ends well before it was cut short. The video stream's own
    // length is measured against its frames; the container's length covers
    // all its streams (audio may run longer than the video), so it is
    // measured against the packets of every stream.
    if (s.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            s.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        } else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
            s.duration = static_cast<double>(s.format->duration) / AV_TIME_BASE;
            s.container_length = true;
            if (s.format->start_time != AV_NOPTS_VALUE)
                s.container_start = static_cast<double>(s.format->start_time) / AV_TIME_BASE;
        }
    }
    return true;
}

FrameSource::Status VideoFileSource::next() { return decode(true); }

FrameSource::Status VideoFileSource::skip() { return decode(false); }

// After a read or packet error the frames already in the decoder still come
// out; the error is reported when they are through.
void VideoFileSource::stop_reading(State& s, std::string what, std::string why) {
    s.problem = std::move(what);
    s.problem_detail = std::move(why);
    s.flushing = true;
    avcodec_send_packet(s.codec, nullptr);
}

FrameSource::Status VideoFileSource::end_of_stream() {
    const State& s = *state_;
    if (!s.problem.empty()) {
        const std::string where =
            s.frames == 0 ? " before the first frame" : " after frame " + std::to_string(s.frames - 1);
        return fail(s.problem + where + " (" + s.problem_detail + ")");
    }
    // Frames missing at the end (a cut-off download, a damaged tail) leave
    // the last time stamp short of the header's length by more than the
    // rounding of a frame or two.
    if (s.duration > 0 && s.last_time >= 0) {
        const double covered = s.container_length ? s.packets_end : s.last_time + s.frame_interval;
        if (covered < s.duration - 1.5 * s.frame_interval) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "the file ends after frame %lld at %.3f s of %.3f s (truncated or damaged)",
                          static_cast<long long>(s.frames - 1), s.last_time, s.duration);
            return fail(text);
        }
    }
    if (s.frames == 0) return fail("not a YUV4MPEG2 stream, and FFmpeg decodes no frame from it");
    return Status::kEnd;
}

FrameSource::Status VideoFileSource::decode(bool convert) {
    State& s = *state_;
    const std::string at = std::to_string(s.frames);
    for (;;) {
        int r = avcodec_receive_frame(s.codec, s.picture);
        if (r == AVERROR_EOF) return end_of_stream();
        if (r == 0) break;
        if (r != AVERROR(EAGAIN)) return fail("cannot decode frame " + at + " (" + av_error_text(r) + ")");
        if (s.flushing) return end_of_stream();

        r = av_read_frame(s.format, s.packet);
        if (r == AVERROR_EOF) {
            s.flushing = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (r < 0) {
            stop_reading(s, "read error", av_error_text(r));
            continue;
        }
        if (s.container_length) note_packet_end(s, *s.packet);
        if (s.packet->stream_index != s.stream) {
            av_packet_unref(s.packet);
            continue;
        }
        // A packet cut short by the end of the file: the demuxer flags it.
        const bool damaged = (s.packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        if (!damaged) r = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (damaged)
            stop_reading(s, "damaged data", "the file is truncated or corrupt");
        else if (r < 0 && r != AVERROR(EAGAIN))
            stop_reading(s, "undecodable data", av_error_text(r));
    }

    AVFrame* f = s.picture;
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        av_frame_unref(f);
        return fail("frame " + at + " is damaged (the file is truncated or corrupt)");
    }
    const int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
        if (s.start_pts == AV_NOPTS_VALUE) s.start_pts = pts;
        const double t = static_cast<double>(pts - s.start_pts) * av_q2d(s.time_base);
        timestamp_ = t > 0 ? t : 0.0;
        s.last_time = timestamp_;
    } else {
        timestamp_ = -1;
    }
    ++s.frames;
    if (!convert) {
        av_frame_unref(f);
        return Status::kFrame;
    }

    const int w = info_.width, h = info_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (frame_.empty() && !allocate_frame(i420_frame_bytes(w, h))) {
        av_frame_unref(f);
        return Status::kError;
    }
    uint8_t* planes[4] = {frame_.data(), frame_.data() + static_cast<size_t>(w) * h,
                          frame_.data() + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch, nullptr};
    int strides[4] = {w, cw, cw, 0};
    if (is_i420(f->format) && f->width == w && f->height == h) {
        av_image_copy_plane(planes[0], strides[0], f->data[0], f->linesize[0], w, h);
        av_image_copy_plane(planes[1], strides[1], f->data[1], f->linesize[1], cw, ch);
        av_image_copy_plane(planes[2], strides[2], f->data[2], f->linesize[2], cw, ch);
    } else {
        // Other layouts and depths, and frames whose size changed mid-stream,
        // go through swscale into I420 of the stream's size (bicubic, as the
        // ffmpeg command converts by default).
        s.scaler = sws_getCachedContext(s.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (s.scaler == nullptr) {
            av_frame_unref(f);
            return fail("cannot convert frame " + at + " to I420");
        }
        sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, strides);
    }
    av_frame_unref(f);
    return Status::kFrame;
}

#else  // no FFmpeg libraries in this build

bool video_files_supported() { return false; }

struct VideoFileSource::State {};

VideoFileSource::VideoFileSource(std::string path) : path_(std::move(path)) {}

VideoFileSource::~VideoFileSource() = default;

bool VideoFileSource::open() {
    error_ = "this build reads YUV4MPEG2 and raw I420 only (built without the FFmpeg libraries)";
    return false;
}

FrameSource::Status VideoFileSource::next() { return fail(error_); }

FrameSource::Status VideoFileSource::skip() { return fail(error_); }

FrameSource::Status VideoFileSource::decode(bool) { return fail(error_); }

FrameSource::Status VideoFileSource::end_of_stream() { return fail(error_); }

#endif

}  // namespace tavro_inspect
