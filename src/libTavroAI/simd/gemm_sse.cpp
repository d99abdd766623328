// Fully connected routines on 4-float vectors, multiply then add.
#include "libTavroAI/simd/gemm_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void gemm_dot_rows_sse(const GemmArgs& a) { dot_rows_body<VecSse4>(a); }
void gemm_column_sse(const GemmArgs& a) { column_body<VecSse4>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
