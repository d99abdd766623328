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
#pragma once

#include <cstddef>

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

}  // namespace TAVRO_ZOVUVIDE
