// The engine registry: every compiled-in scanner of each algorithm, the
// CPU features it needs, and the look-up by name.
#include "hash/engines.h"

#include <iterator>

#include "hash/cpu_features.h"
#include "hash/engine_list.h"

namespace hash {
namespace {

// The reference first, then the faster engines, in the order that breaks
// ties of the timed trial (select_engines): the usual fastest first.
const Sha256dEngine sha256d_list[] = {
    {"sha256d-ref", 0, scan_sha256d_ref},
#ifdef OREHOUND_HAVE_SHA256D_AVX512
    {"sha256d-avx512-x2", CPU_AVX512F, scan_sha256d_avx512_x2},
    {"sha256d-avx512", CPU_AVX512F, scan_sha256d_avx512},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI
    {"sha256d-shani", CPU_SHA | CPU_SSE41, scan_sha256d_shani},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI_X4
    {"sha256d-shani-x4", CPU_SHA | CPU_SSE41, scan_sha256d_shani_x4},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SHANI_X8
    {"sha256d-shani-x8", CPU_SHA | CPU_SSE41, scan_sha256d_shani_x8},
#endif
#ifdef OREHOUND_HAVE_SHA256D_AVX2
    {"sha256d-avx2", CPU_AVX2, scan_sha256d_avx2},
#endif
#ifdef OREHOUND_HAVE_SHA256D_SSE4
    {"sha256d-sse4", CPU_SSSE3 | CPU_SSE41, scan_sha256d_sse4},
#endif
};

const ScryptEngine scrypt_list[] = {
    {"scrypt-ref", 0, scan_scrypt_ref, 1},
#ifdef OREHOUND_HAVE_SCRYPT_AVX512
    {"scrypt-avx512", CPU_AVX512F | CPU_AVX512VL | CPU_AVX512BW, scan_scrypt_avx512, SCRYPT_AVX512_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX512_X16
    {"scrypt-avx512-x16", CPU_AVX512F | CPU_AVX512BW, scan_scrypt_avx512_x16, SCRYPT_AVX512_X16_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_AVX2
    {"scrypt-avx2", CPU_AVX2, scan_scrypt_avx2, SCRYPT_AVX2_LANES},
#endif
#ifdef OREHOUND_HAVE_SCRYPT_SSE2
    {"scrypt-sse2", CPU_SSE2, scan_scrypt_sse2, SCRYPT_SSE2_LANES},
#endif
};

static_assert(std::size(sha256d_list) <= max_engines);
static_assert(std::size(scrypt_list) <= max_engines);

}  // namespace

std::span<const Sha256dEngine> sha256d_engines()
{
    return sha256d_list;
}

std::span<const ScryptEngine> scrypt_engines()
{
    return scrypt_list;
}

const Sha256dEngine *find_sha256d_engine(std::string_view name)
{
    for (const auto &e : sha256d_list)
        if (e.name == name)
            return &e;
    return nullptr;
}

const ScryptEngine *find_scrypt_engine(std::string_view name)
{
    for (const auto &e : scrypt_list)
        if (e.name == name)
            return &e;
    return nullptr;
}

}  // namespace hash
