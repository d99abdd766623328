// Fully connected routines on 8-float vectors with fused multiply-adds in the
// vector lanes; the scalar parts multiply, then add.
#include "libTavroAI/simd/gemm_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void gemm_dot_rows_avx2(const GemmArgs& a) { dot_rows_body<VecAvxFma8>(a); }
void gemm_column_avx2(const GemmArgs& a) { column_body<VecAvxFma8>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
