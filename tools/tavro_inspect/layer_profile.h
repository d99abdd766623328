// --profile: the network's per-layer timing over the inspected frames.
//
// With its profile switch on, the network prints one line per layer it runs
// ("<label padded to 80> cost:  <ms padded to 10>ms", the label starting with
// the layer's name). The command captures what the extension prints during
// each frame, pairs the timing lines with the layers that ran, and at the end
// summarises them: per layer the median over the frames, its share of the
// frame (the layers' medians added up) and the kernel that ran; per layer
// type the medians of its layers added up, and their share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extension_host.h"
#include "tavro/content_inspect.h"

namespace tavro_inspect {

// A layer that ran in a frame.
struct ProfiledLayer {
    std::string name, type;
    std::string kernel;  // the kernel its last forward ran, or "-"
};

class LayerProfile {
public:
    // One frame: `ran` are the layers that ran, in order; `printed` is what
    // the extension printed meanwhile. Lines that are not a layer's timing
    // line are appended to *other. False with a message when the timing
    // lines do not pair up with `ran` (another count, another name, or
    // other layers than in the frames before).
    bool add_frame(const std::vector<ProfiledLayer>& ran, const std::string& printed, std::string* other,
                   std::string* error);

    int64_t frames() const { return frames_; }

    // The two tables; false when a write failed.
    bool write(FILE* out) const;

private:
    struct Row {
        ProfiledLayer layer;
        std::vector<double> ms;  // one per frame
    };
    std::vector<Row> rows_;
    int64_t frames_ = 0;
};

// Median of `values` (the mean of the middle two for an even count); 0 when
// empty.
double median(std::vector<double> values);

// Switches on the per-layer timing of the network behind `object`, an
// extension object created through the control callback after a successful
// init. False when the object has no network.
bool switch_on_layer_timing(tavro::ExtensionObject* object);

// The layers of that network that ran in its last frame, in order.
std::vector<ProfiledLayer> layers_that_ran(tavro::ExtensionObject* object);

// Points standard output at a temporary file while a frame runs, then hands
// back what was written there.
class StdoutCapture {
public:
    StdoutCapture() = default;
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // False with a message when no temporary file can be made.
    bool begin(std::string* error);
    // Restores standard output and returns what was captured since begin().
    std::string end();

private:
    FILE* file_ = nullptr;
    std::unique_ptr<StdoutRedirect> redirect_;
};

}  // namespace tavro_inspect
