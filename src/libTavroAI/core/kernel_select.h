// Kernel selection as data.
//
// A layer's selection is a static const table of rows in priority order: the
// kernel's name, the condition under which it runs, and the member function
// that runs it. forward takes the first row whose condition holds; the last
// row of every table has no condition and always matches. The same table
// answers "which kernel would run" without running anything, and the name of
// the row that ran is left in Layer::last_kernel.
//
// Names are the snake-case kernel names (pointwise16_avx2,
// depthwise_conv_scalar, conv_reference, ...).
//
// Hand-off. A hand-tuned table (impl_x86) ends in a row named "simd" with no
// member to run, and may hold more such rows above its last one: a layer that
// reaches one goes to the vector level, the class the hand-tuned one derives
// from, which makes its own selection. run_or_hand_off and
// kernel_or_hand_off are the two sides of that, so no layer keeps a run
// environment between selecting and running.
//
// Tables of float kernels above the portable ones are gated on the run being
// in single precision: float_table_usable.
#pragma once

#include <cstddef>

#include "libTavroAI/run_env.h"

namespace TAVRO_ZOVUVIDE {

template <class L>
struct KernelRow {
    const char* name;
    bool (*when)(const L& layer);  // null: always
    bool (L::*run)();
};

// The first row of `table` that applies to `layer`.
template <class L, size_t N>
const KernelRow<L>& select_kernel_row(const L& layer, const KernelRow<L> (&table)[N]) {
    static_assert(N > 0, "a selection table needs at least one row");
    for (size_t i = 0; i + 1 < N; ++i)
        if (table[i].when == nullptr || table[i].when(layer)) return table[i];
    return table[N - 1];
}

// Runs a selected row and records its name (a kernel may refine it, as the
// reference kernels do with their own names).
template <class L>
bool run_kernel_row(L& layer, const KernelRow<L>& row) {
    layer.last_kernel = row.name;
    return (layer.*row.run)();
}

// Runs the row `table` selects, or hands the layer to the level below.
template <class Below, class L, size_t N>
bool run_or_hand_off(L& layer, const KernelRow<L> (&table)[N], core::RunEnv* env) {
    const KernelRow<L>& row = select_kernel_row(layer, table);
    if (row.run == nullptr) return layer.Below::forward(env);
    return run_kernel_row(layer, row);
}

// The kernel run_or_hand_off would run.
template <class Below, class L, size_t N>
const char* kernel_or_hand_off(const L& layer, const KernelRow<L> (&table)[N], const core::RunEnv* env) {
    const KernelRow<L>& row = select_kernel_row(layer, table);
    return row.run == nullptr ? layer.Below::selected_kernel(env) : row.name;
}

// Whether a table that needs `has_feature` serves this run: its kernels
// compute in single precision, so a half-precision run (env->fp16) stays on
// the tables below.
inline bool float_table_usable(const core::RunEnv* env, bool (*has_feature)()) {
    return !(env != nullptr && env->fp16) && has_feature();
}

}  // namespace TAVRO_ZOVUVIDE
