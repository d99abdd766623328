// Smoke program: creates the x86 run environment (which prints the four
// processor-feature lines) and builds a two-layer net from small tables.
#include <cstdio>

#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "model/model_records.h"

using namespace TAVRO_ZOVUVIDE;

int main() {
    static const LayerRecord layers[] = {
        {"relu", "Relu", {1}, nullptr, {"input_1", "relu_out"}, {}},
        {"output", "Softmax", {}, nullptr, {"relu_out", "output"}, {}},
    };
    NetDescription d;
    d.layers = layers;
    d.layer_count = 2;
    d.input_h = 1;
    d.input_w = 1;
    d.input_c = 3;
    Net* net = build_net(d, new x86::RunEnv());
    std::printf("built a net with %zu layers\n", net->layers.size());
    delete net;
    return 0;
}
