// Builder of the embedded content model.
#include "libTavroAI/net.h"
#include "libTavroAI/run_env.h"
#include "libTavroAI/stopwatch.h"
#include "model/embedded_model.h"

namespace TAVRO_ZOVUVIDE {

NetDescription embedded_model_description() {
    NetDescription d;
    d.weights_begin = kEmbeddedModel.weights;
    // The end of the weight table is the first layer record (the two arrays
    // are adjacent, see EmbeddedModelTables).
    d.weights_end = kEmbeddedModel.weights + kEmbeddedWeightCount;
    d.layers = kEmbeddedModel.layers;
    d.layer_count = kEmbeddedLayerCount;
    d.input_name = "input_1";
    d.input_n = 1;
    d.input_h = kNetInputSide;
    d.input_w = kNetInputSide;
    d.input_c = kNetInputChannels;
    d.output_name = "output";
    // Static const tables: every embedded net shares one set of converted weights.
    d.static_weights = true;
    return d;
}

Net* create_embedded_net(const void* /*model: the embedded tables are the only source*/) {
    // Prints "init cost:   <ms>ms" when the builder returns.
    Stopwatch stopwatch("init", true, false);
    // Creating the environment prints the four processor-feature lines.
    x86::RunEnv* env = new x86::RunEnv();
    return build_net(embedded_model_description(), env);
}

}  // namespace TAVRO_ZOVUVIDE
