# The faster SHA-256d scanners. Each file is compiled with only its own
# instruction-set flags, and only when the compiler takes those flags and
# the intrinsics the file uses; otherwise the file is left out and its
# registry entry (hash/engines.cpp, under the OREHOUND_HAVE_* macro) with it.
# Whether the running CPU has the instructions is decided at run time.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
include(CheckCXXCompilerFlag)

function(orehound_sha256d_engine file define flags probe)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  check_cxx_source_compiles("#include <immintrin.h>\nint main() { ${probe} }" ${define}_COMPILES)
  cmake_pop_check_state()
  if(${define}_COMPILES)
    separate_arguments(options UNIX_COMMAND "${flags}")
    set_source_files_properties(${path} PROPERTIES COMPILE_OPTIONS "${options}")
    list(APPEND OREHOUND_ENGINE_DEFINES ${define})
    set(OREHOUND_ENGINE_DEFINES ${OREHOUND_ENGINE_DEFINES} PARENT_SCOPE)
  else()
    message(STATUS "SHA-256d engine ${file} left out: the compiler does not take ${flags}")
    list(REMOVE_ITEM OREHOUND_SOURCES ${path})
    set(OREHOUND_SOURCES ${OREHOUND_SOURCES} PARENT_SCOPE)
  endif()
endfunction()

set(shani_probe "__m128i a = _mm_setzero_si128(); a = _mm_sha256rnds2_epu32(a, a, a);
   a = _mm_sha256msg2_epu32(_mm_sha256msg1_epu32(a, a), a);
   return _mm_extract_epi32(_mm_alignr_epi8(a, a, 4), 1);")
orehound_sha256d_engine(sha256d_shani.cpp OREHOUND_HAVE_SHA256D_SHANI "-msha -msse4.1" "${shani_probe}")
orehound_sha256d_engine(sha256d_shani_x4.cpp OREHOUND_HAVE_SHA256D_SHANI_X4 "-msha -msse4.1" "${shani_probe}")
orehound_sha256d_engine(sha256d_shani_x8.cpp OREHOUND_HAVE_SHA256D_SHANI_X8 "-msha -msse4.1" "${shani_probe}")
# GCC's scheduling before register allocation, which x86 builds leave off,
# interleaves the two groups of sha256d-avx512-x2 and the AVX2 kernel's
# rounds with their schedule better (on Zen 5 +10% and +3%; SSE4.1 lost 7%).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(OREHOUND_SCHEDULE_EARLY "-fschedule-insns -fsched-pressure")
else()
  set(OREHOUND_SCHEDULE_EARLY "")
endif()
# Each lane engine is built at the optimisation level it runs fastest at,
# whatever the build type, so that users' Release binaries run what the
# benchmarks measure. On Zen 5, against -O3: SSE4.1 1.8 times as fast at
# -O2 (GCC's -O3 form spills in its loops), AVX2 1.03 times; AVX-512 1.03
# times as fast at -O3. The SSE4.1 loops also start on a 128-byte
# boundary: the same code ran at 6.7-7.1 or 8.0-8.3 M nonces/s with where
# the linker happened to place it, and at 7.8-8.0 in every binary so.
set(OREHOUND_LEVEL_AVX512 -O3)
set(OREHOUND_LEVEL_AVX2 -O2)
set(OREHOUND_LEVEL_SSE4 -O2)
check_cxx_compiler_flag("-falign-loops=128" OREHOUND_CXX_FLAG_ALIGN_LOOPS_128)
if(OREHOUND_CXX_FLAG_ALIGN_LOOPS_128)
  string(APPEND OREHOUND_LEVEL_SSE4 " -falign-loops=128")
endif()
orehound_sha256d_engine(sha256d_avx512.cpp OREHOUND_HAVE_SHA256D_AVX512 "${OREHOUND_LEVEL_AVX512} -mavx512f ${OREHOUND_KEEP_SUM_ORDER} ${OREHOUND_SCHEDULE_EARLY}"
  "__m512i a = _mm512_set1_epi32(1); a = _mm512_ternarylogic_epi32(_mm512_ror_epi32(a, 7), a, a, 0x96);
   return int(_mm512_cmple_epu32_mask(a, a));")
orehound_sha256d_engine(sha256d_avx2.cpp OREHOUND_HAVE_SHA256D_AVX2 "${OREHOUND_LEVEL_AVX2} -mavx2 ${OREHOUND_KEEP_SUM_ORDER} ${OREHOUND_SCHEDULE_EARLY}"
  "__m256i a = _mm256_set1_epi32(1); a = _mm256_shuffle_epi8(_mm256_max_epu32(a, a), a);
   return _mm256_movemask_ps(_mm256_castsi256_ps(a));")
orehound_sha256d_engine(sha256d_sse4.cpp OREHOUND_HAVE_SHA256D_SSE4 "${OREHOUND_LEVEL_SSE4} -msse4.1 ${OREHOUND_KEEP_SUM_ORDER}"
  "__m128i a = _mm_set1_epi32(1); a = _mm_shuffle_epi8(_mm_max_epu32(a, a), a);
   return _mm_movemask_ps(_mm_castsi128_ps(a));")
