// Run-time choice of hash engines.
//
// CPU features are read once, before any miner thread starts; every
// candidate engine must reproduce known answers before it is installed (a
// failing one is skipped with a warning; only a failing reference is
// fatal). The table is written once by engines_select() and read-only
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/scanhash.h"

struct sha256d_engine {
    const char *name;        // e.g. "sha256d-ref", "sha256d-shani-x2"
    bool (*supported)();     // CPU and OS support this engine
    scanhash_sha256d_fn scan;
};

struct scrypt_engine {
    const char *name;        // e.g. "scrypt-ref", "scrypt-avx2-x8"
    bool (*supported)();
    scanhash_scrypt_fn scan;
    int lanes;               // hashes in flight: scratchpad holds lanes * N * 128 + 63 bytes
};

// Every engine compiled in, the reference first.
const sha256d_engine *sha256d_engines(size_t *count);
const scrypt_engine *scrypt_engines(size_t *count);

// The engines in use (the reference until engines_select() ran).
extern const sha256d_engine *active_sha256d;
extern const scrypt_engine *active_scrypt;

// Detects CPU features, self-tests the candidates and installs the
// fastest that passed. Returns false only when a reference engine fails.
bool engines_select();

// Known-answer self-test of one engine (used by engines_select and tests):
// fixed headers and targets with known winning nonces at many offsets from
// each call's start (so every lane position of a multi-nonce engine must
// report one), hashes checked to the last bit, restart set on entry,
// max_nonce below the first nonce and ranges ending at 0xFFFFFFFF. While
// it runs it points work_restart at a private slot and turns opt_debug
// off, so it must not run while miner threads scan.
bool sha256d_engine_selftest(const sha256d_engine *e);
bool scrypt_engine_selftest(const scrypt_engine *e);

// Test hook: makes the named engine (of either algorithm) the active one
// without a self-test. Returns false when no engine has that name or the
// CPU cannot run it. Not reachable from the command line.
bool engines_force(const char *name);

// Scratchpad for engine e: lanes * N * 128 + 63 bytes (64-bit arithmetic),
// owned by the caller (free()), or null when it cannot be had.
unsigned char *scrypt_engine_buffer_alloc(const scrypt_engine *e, int N);
