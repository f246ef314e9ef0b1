# Multi-lane scrypt engines: each file is compiled with its own
# instruction-set flags, and only when the compiler takes them.
include(CheckCXXCompilerFlag)

set(scrypt_engine_x86 FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(scrypt_engine_x86 TRUE)
endif()

check_cxx_compiler_flag("-falign-loops=64" OREHOUND_CXX_FLAG_ALIGN_LOOPS)

# name|flags pairs, one engine per file hash/scrypt_<name>.cpp. The 8- and
# 4-lane engines are built at -O3 in every build type: at the -O2 of the
# RelWithDebInfo trees they ran 0.97-0.98 times as fast on Zen 5, so the
# binaries would not all run what the benchmarks measure.
set(scrypt_engine_list
  "sse2|-O3 -msse2"
  "avx2|-O3 -mavx2"
  "avx512|-O3 -mavx512f -mavx512vl -mavx512bw"
  "avx512_x16|-mavx512f -mavx512bw")
foreach(entry IN LISTS scrypt_engine_list)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 flags)
  string(TOUPPER ${name} upper)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/scrypt_${name}.cpp)
  set(ok FALSE)
  if(scrypt_engine_x86)
    check_cxx_compiler_flag("${flags}" OREHOUND_CXX_FLAG_SCRYPT_${upper})
    set(ok ${OREHOUND_CXX_FLAG_SCRYPT_${upper}})
  endif()
  if(ok)
    separate_arguments(flag_list UNIX_COMMAND "${flags}")
    # The mixing loops start on a 64-byte boundary, so that their speed
    # does not hang on where the linker places the engine: on Zen 5 the
    # same scrypt-avx512-x16 code ran at 0.6 of its speed in one release
    # bench_hash and at full speed in others.
    if(OREHOUND_CXX_FLAG_ALIGN_LOOPS)
      list(APPEND flag_list -falign-loops=64)
    endif()
    set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flag_list}")
    list(APPEND OREHOUND_ENGINE_DEFINES OREHOUND_HAVE_SCRYPT_${upper})
  else()
    list(REMOVE_ITEM OREHOUND_SOURCES ${src})
  endif()
endforeach()
