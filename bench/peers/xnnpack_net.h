// The embedded content model as an XNNPACK subgraph (benchmark peer only):
// the same layers and the same half-precision weights as our net, read from a
// freshly built (unprepared) Net, run by XNNPACK's runtime on one thread.
//
// The graph is ours after the graph pass: HardSigmoid * Mul is one hard swish
// and ReLUs sit on their producers. Our hard swish is x * clamp(0.2 x + 0.5,
// 0, 1), XNNPACK's is y * clamp(y / 6 + 0.5, 0, 1); the two agree with
// y = 1.2 x up to the factor 1.2, so a convolution feeding a hard swish gets
// its weights and bias scaled by 1.2 and every linear consumer of a scaled
// value (convolution, pooling, fully connected) the inverse on its weights.
// That is folding, done once when the graph is built; the run does the same
// operations as ours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro_peers {

class XnnpackNet {
public:
    // Builds the subgraph and its runtime. On failure `ok()` is false and
    // `error()` says why.
    XnnpackNet();
    ~XnnpackNet();
    XnnpackNet(const XnnpackNet&) = delete;
    XnnpackNet& operator=(const XnnpackNet&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // One frame: the input normalised as our net does ((byte - 127.5) times
    // 1 / 127.5 in float) outside the timed part, then the runtime.
    void set_image(const uint8_t* rgb224);
    bool run();
    // The three softmax scores of the last run.
    const float* scores() const { return output_.data(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
    std::vector<float> input_;
    std::vector<float> output_;
};

}  // namespace tavro_peers
