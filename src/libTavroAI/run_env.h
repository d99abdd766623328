// Run environment: the back end a Net runs on, its precision switch, the hooks
// the Net calls around preparation and execution, and the graph pass.
#pragma once

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

class Net;

namespace core {

class RunEnv {
public:
    RunEnv() = default;
    virtual ~RunEnv() = default;

    bool reserved0 = false;
    bool debug_mode = false;
    bool fp16 = false;  // compute and keep weights in half precision
    bool reserved1 = false;
    bool reserved2 = false;
    bool reserved3 = true;
    int64_t reserved4 = 0;
    int32_t reserved5 = 0;

    virtual int32_t backend_id() const = 0;
    virtual void on_run_begin() {}
    virtual void on_run_end() {}
    virtual void on_layer_batch() {}
    virtual void on_layer_done() {}
    virtual void on_prepare_begin() {}
    virtual void on_prepare_end() {}
    virtual bool supports_layer_events() const { return false; }
    virtual bool optimize(Net& /*net*/) { return false; }
    virtual int after_run(Net& /*net*/) { return 0; }
    virtual int after_prepare(Net& /*net*/) { return 0; }
};

}  // namespace core

namespace x86 {

// Back end 2. Construction prints the four processor-feature lines.
class RunEnv : public core::RunEnv {
public:
    RunEnv();
    int32_t backend_id() const override { return 2; }
    // Shape inference over the layer list, then the fusion rules.
    bool optimize(Net& net) override;
};

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
