/*
 * Turns the timing lines printed during each frame into per-layer and per-type medians. For one
 * frame, begin() sends standard output to a temporary file, the frame runs, and end() hands back
 * the text. add_frame() then matches that text, line by line, with the layers that ran and stores
 * one time per layer. Once the frames are done, write() reduces the stored times to two tables.
 */
#include "layer_profile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace tavro_inspect {

namespace {

// The network pads every label to this width before " cost:  " (it cuts
// longer labels to it).
constexpr size_t kLabelWidth = 80;
constexpr char kCostMark[] = " cost:  ";

// The milliseconds of a timing line, or false when `line` is none.
bool timing_line(const std::string& line, std::string* label, double* ms) {
    const size_t mark = std::strlen(kCostMark);
    // The length test comes first because the compares and the substr below need it: 80 for the
    // label, 8 for the mark, then at least one character and "ms", so 91 or more.
    if (line.size() < kLabelWidth + mark + 3 || line.compare(kLabelWidth, mark, kCostMark) != 0 ||
        line.compare(line.size() - 2, 2, "ms") != 0)
        return false;
    const std::string number = line.substr(kLabelWidth + mark, line.size() - 2 - kLabelWidth - mark);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // reject a good line.
    errno = 0;
    const double v = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || errno != 0 || v < 0) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    *label = line.substr(0, kLabelWidth);
    *ms = v;
    return true;
}

}  // namespace

// Taken by value because nth_element reorders the elements, while callers keep theirs in frame
// order.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    if (values.size() % 2 == 1) return values[mid];
    const double upper = values[mid];
    // After nth_element nothing before mid is larger than values[mid], so the largest there is the
    // other middle value. For {4, 1, 3, 2} mid is 2, upper is 3, lower is 2 and the result 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

bool LayerProfile::add_frame(const std::vector<ProfiledLayer>& ran, const std::string& printed, std::string* other,
                             std::string* error) {
    std::vector<double> times;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
        std::string label;
        double ms = 0;
        // times.size() is also the index of the layer whose line is due. Once all layers have a
        // time, further lines go to *other, even if they look like timing lines.
        if (times.size() < ran.size() && timing_line(line, &label, &ms)) {
            // The label starts with the layer's name (cut to the label width).
            const std::string& name = ran[times.size()].name;
            if (label.compare(0, std::min(name.size(), kLabelWidth), name, 0, kLabelWidth) != 0) {
                *error = "the profile line '" + label.substr(0, label.find_last_not_of(' ') + 1) +
                         "' is not that of layer '" + name + "'";
                return false;
            }
            times.push_back(ms);
            continue;
        }
        *other += line + "\n";
    }
    if (times.size() != ran.size()) {
        *error = "the network printed " + std::to_string(times.size()) + " profile lines for " +
                 std::to_string(ran.size()) + " layers";
        return false;
    }
    // The first frame fixes the rows; later frames must bring the same names in the same order,
    // since times are stored by position.
    if (rows_.empty()) {
        for (const ProfiledLayer& layer : ran) rows_.push_back(Row{layer, {}});
    } else if (rows_.size() != ran.size()) {
        *error = "another set of layers ran than in the frames before";
        return false;
    }
    for (size_t i = 0; i < ran.size(); ++i) {
        if (rows_[i].layer.name != ran[i].name) {
            *error = "another set of layers ran than in the frames before";
            return false;
        }
        rows_[i].layer.kernel = ran[i].kernel;  // the latest frame's
        // Each accepted frame adds one time to every row, so ms[f] is the same frame in all rows;
        // the sums in write() rely on it.
        rows_[i].ms.push_back(times[i]);
    }
    ++frames_;
    return true;
}

bool LayerProfile::write(FILE* out) const {
    if (frames_ == 0) return true;
    // The frame as the layers' medians add up: the shares of the layers (and
    // of the types) sum to 100 %, however noisy single frames were. The
    // median of the frames' own sums is given beside it.
    std::vector<double> medians;
    double frame_ms = 0;
    for (const Row& row : rows_) {
        medians.push_back(median(row.ms));
        frame_ms += medians.back();
    }
    // Sums per frame, across the layers. With times 1, 2, 9 and 9, 2, 1 the medians add up to 4,
    // but the sums 10, 4, 10 have the median 10.
    std::vector<double> totals(static_cast<size_t>(frames_), 0.0);
    for (const Row& row : rows_)
        for (size_t f = 0; f < row.ms.size(); ++f) totals[f] += row.ms[f];
    auto share = [frame_ms](double ms) { return frame_ms > 0 ? 100.0 * ms / frame_ms : 0.0; };

    std::fprintf(out,
                 "layer profile over %lld frames: the layers' medians add up to %.3f ms per frame\n"
                 "(the median of the frames' sums is %.3f ms); per layer the median over the frames\n",
                 static_cast<long long>(frames_), frame_ms, median(totals));
    // The name last: the model's names run long.
    std::fprintf(out, "%4s %10s %7s  %-18s %-32s %s\n", "#", "median ms", "share", "type", "kernel", "layer");
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        std::fprintf(out, "%4zu %10.4f %6.1f%%  %-18s %-32s %s\n", i, medians[i], share(medians[i]),
                     row.layer.type.c_str(), row.layer.kernel.c_str(), row.layer.name.c_str());
    }

    // Per type: the medians of its layers added up.
    std::map<std::string, std::pair<double, int>> per_type;
    for (size_t i = 0; i < rows_.size(); ++i) {
        auto& t = per_type[rows_[i].layer.type];
        t.first += medians[i];
        ++t.second;
    }
    // The map is ordered by type name, so its sums are copied out to be sorted by time, largest
    // first.
    std::vector<std::pair<double, std::string>> types;
    for (const auto& entry : per_type) types.emplace_back(entry.second.first, entry.first);
    std::sort(types.begin(), types.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(out, "\n%4s %10s %7s  %-18s\n", "", "median ms", "share", "layer type (layers)");
    for (const auto& t : types)
        std::fprintf(out, "%4s %10.4f %6.1f%%  %s (%d)\n", "", t.first, share(t.first), t.second.c_str(),
                     per_type[t.second].second);
    // The stream's error flag stays set, so this one check also covers the fprintf calls above.
    return std::fflush(out) == 0 && !std::ferror(out);
}

StdoutCapture::~StdoutCapture() {
    // The redirect uses the file's descriptor, so it has to go before the file is closed.
    redirect_.reset();
    if (file_ != nullptr) std::fclose(file_);
}

bool StdoutCapture::begin(std::string* error) {
    if (file_ == nullptr) file_ = std::tmpfile();
    if (file_ == nullptr) {
        *error = std::string("cannot make a temporary file for the profile: ") + std::strerror(errno);
        return false;
    }
    const int fd = fileno(file_);
    // ftruncate leaves the offset where it was. Without the lseek, output after a 500-byte frame
    // would start at byte 500, behind a run of zero bytes.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        *error = std::string("cannot reuse the profile's temporary file: ") + std::strerror(errno);
        return false;
    }
    redirect_.reset(new StdoutRedirect(fd));
    return true;
}

std::string StdoutCapture::end() {
    std::string text;
    if (!redirect_) return text;
    redirect_.reset();
    const int fd = fileno(file_);
    if (lseek(fd, 0, SEEK_SET) != 0) return text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return text;
}

}  // namespace tavro_inspect
