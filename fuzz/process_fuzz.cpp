// Fuzz target: the extension object, created through the module's control
// callback as a host creates it, given frame descriptors from the input:
// widths, heights and strides including 0, negative, odd and huge values,
// null planes. Each plane is exactly as large as the descriptor claims
// (height rows of stride bytes, the last one only as long as the row) and
// ends at an inaccessible page, so any read outside it faults. When process
// accepts a frame, its three scores are finite and sum to 1.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "modules/content_inspect/jh_wrapper.h"
#include "modules/content_inspect/module_control.h"

namespace {

using TavroRTC::JHModule::JHWrapper;

// One object for the whole run: building the network is the slow part.
JHWrapper* object() {
    static JHWrapper* obj = [] {
        void* slot = nullptr;
        kvrt_control_record create{KVRT_CONTROL_CREATE, 0, &slot};
        if (TavroRTC::JHModule::control(nullptr, &create) != 0 || slot == nullptr) std::abort();
        auto* o = static_cast<JHWrapper*>(slot);
        if (!o->init()) std::abort();
        return o;
    }();
    return obj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavro_fuzz::ByteReader in(data, size);
    const int32_t width = in.dimension(1100), height = in.dimension(1100);
    // Strides: mostly the row plus some padding, sometimes anything.
    const int32_t chroma_w = width - width / 2, chroma_h = height - height / 2;
    const uint8_t stride_mode = in.byte();
    int32_t y_stride = stride_mode < 192 ? static_cast<int32_t>(int64_t{width} + in.range(0, 70)) : in.dimension(1200);
    int32_t uv_stride =
        stride_mode < 160 ? static_cast<int32_t>(int64_t{chroma_w} + in.range(0, 40)) : in.dimension(700);
    if (stride_mode >= 192 && stride_mode < 200) {
        y_stride = width;  // tight rows, a common case worth its own share
        uv_stride = chroma_w;
    }
    // Null planes in about one input in five (bit i: plane i).
    const uint8_t null_byte = in.byte();
    const uint8_t nulls = null_byte > 200 ? null_byte : 0;
    const bool at_back = in.flag();

    // The planes as claimed. Claims too large even for read-only pages are
    // not tried: there is no memory to stand for them.
    tavro_fuzz::ClaimedPlane y, u, v;
    if (!y.make(width, height, y_stride, at_back, false, &in) ||
        !u.make(chroma_w, chroma_h, uv_stride, at_back, false, &in) ||
        !v.make(chroma_w, chroma_h, uv_stride, !at_back, false, &in))
        return 0;
    I420Frame frame{nulls & 1 ? nullptr : y.plane(), nulls & 2 ? nullptr : u.plane(), nulls & 4 ? nullptr : v.plane(),
                    width, height, y_stride, uv_stride};

    float scores[3] = {NAN, NAN, NAN};
    if (object()->process(frame, scores)) {
        const double sum = double{scores[0]} + scores[1] + scores[2];
        for (float s : scores)
            if (!std::isfinite(s) || s < 0.0f || s > 1.0f) std::abort();
        if (std::fabs(sum - 1.0) > 1e-3) std::abort();
    }
    return 0;
}
