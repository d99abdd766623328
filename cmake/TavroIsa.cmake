# Per-file instruction-set flags, derived from the file name suffix.
#
#   foo_ssse3.cpp      -> -mssse3
#   foo_sse41.cpp      -> -msse4.1
#   foo_avx.cpp        -> -mavx
#   foo_avx2_fma.cpp   -> -mavx2 -mfma
#   foo_f16c.cpp       -> -mf16c
#
# Baseline files get nothing (x86-64 baseline, SSE2). Code in a suffixed file
# must only be reached through the runtime dispatch on cpu_info(), and its
# helpers must stay static or in an anonymous namespace so that the linker can
# never merge an ISA-compiled inline copy into a baseline caller.
function(tavro_apply_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    set(flags "")
    if(stem MATCHES "_avx2_fma$")
      set(flags "-mavx2;-mfma")
    elseif(stem MATCHES "_avx$")
      set(flags "-mavx")
    elseif(stem MATCHES "_sse41$")
      set(flags "-msse4.1")
    elseif(stem MATCHES "_ssse3$")
      set(flags "-mssse3")
    elseif(stem MATCHES "_f16c$")
      set(flags "-mf16c")
    endif()
    if(flags)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${flags})
    endif()
  endforeach()
endfunction()
