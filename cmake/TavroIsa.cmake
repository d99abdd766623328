# Per-file instruction-set flags, derived from the file name suffix.
#
#   foo_sse.cpp        -> (x86-64 baseline: SSE and SSE2)
#   foo_ssse3.cpp      -> -mssse3
#   foo_sse41.cpp      -> -msse4.1
#   foo_avx.cpp        -> -mavx
#   foo_avx_fma.cpp    -> -mavx -mfma          (AVX + FMA without AVX2)
#   foo_avx2_fma.cpp   -> -mavx2 -mfma
#   foo_f16c.cpp       -> -mf16c
#   foo_avx512.cpp     -> -mavx512f -mavx512bw -mavx512dq -mavx512vl
#                         -mavx2 -mfma -mf16c  (the 16-lane level, reached
#                         only through cpu_has_avx512(); it implies the rest)
#
# Every ISA-compiled file also gets -ffp-contract=off: with -mfma the compiler
# would otherwise fuse `x + a * b` into one instruction, which changes results
# wherever a kernel is meant to multiply and then add (two roundings). Kernels
# that want a fused multiply-add write the intrinsic.
#
# Baseline files get nothing. Code in a suffixed file must only be reached
# through the runtime dispatch on cpu_info(), and its helpers must stay static
# or in an anonymous namespace so that the linker can never merge an
# ISA-compiled inline copy into a baseline caller.
#
# A file whose name is fixed without a suffix gets its flags with one explicit
# line: tavro_set_isa(<file> avx_fma).

function(tavro_isa_flags isa out)
  if(isa STREQUAL "sse")
    set(flags "-msse2")
  elseif(isa STREQUAL "ssse3")
    set(flags "-mssse3")
  elseif(isa STREQUAL "sse41")
    set(flags "-msse4.1")
  elseif(isa STREQUAL "avx")
    set(flags "-mavx")
  elseif(isa STREQUAL "avx_fma")
    set(flags "-mavx;-mfma")
  elseif(isa STREQUAL "avx2_fma")
    set(flags "-mavx2;-mfma")
  elseif(isa STREQUAL "f16c")
    set(flags "-mf16c")
  elseif(isa STREQUAL "avx512")
    # 64-byte spills on the 16-byte aligned Windows x64 stack: the mingw
    # toolchain file already has the assembler emit every aligned vector
    # move (EVEX ones included) in its unaligned form.
    set(flags "-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl;-mavx2;-mfma;-mf16c")
  else()
    message(FATAL_ERROR "unknown instruction set '${isa}'")
  endif()
  list(APPEND flags "-ffp-contract=off")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(tavro_set_isa src isa)
  tavro_isa_flags(${isa} flags)
  set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${flags})
endfunction()

function(tavro_apply_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    set(isa "")
    if(stem MATCHES "_avx512$")
      set(isa "avx512")
    elseif(stem MATCHES "_avx2_fma$")
      set(isa "avx2_fma")
    elseif(stem MATCHES "_avx_fma$")
      set(isa "avx_fma")
    elseif(stem MATCHES "_avx$")
      set(isa "avx")
    elseif(stem MATCHES "_sse41$")
      set(isa "sse41")
    elseif(stem MATCHES "_ssse3$")
      set(isa "ssse3")
    elseif(stem MATCHES "_sse$")
      set(isa "sse")
    elseif(stem MATCHES "_f16c$")
      set(isa "f16c")
    endif()
    if(isa)
      tavro_set_isa(${src} ${isa})
    endif()
  endforeach()
endfunction()
