// The work record: one unit of hashing work.
#pragma once

#include <cstddef>
#include <cstdint>

struct work {
    // Words 0..19: the 80-byte header as SHA-256 message words (word i =
    // header bytes 4i..4i+3, most significant first); 17 time, 18 nbits,
    // 19 nonce. Words 20..31: the padding of an 80-byte message.
    uint32_t data[32];
    uint32_t target[8];  // least significant word first
    int height;
    char *txs_hex;                 // owned, or null
    char *workid;                  // owned, or null
    char *job_id;                  // owned, or null
    size_t extranonce2_len;
    unsigned char *extranonce2;    // owned, or null
    // Stratum: the session (stratum_ctx::session_gen) the header was built
    // in. A share from an earlier session with another extranonce1 cannot
    // be valid under the current one.
    unsigned stratum_session;
};

// Frees the four owned buffers and nulls them; other fields untouched.
void work_clear(work *w);
// Deep copy of src into dest; dest's owned buffers must be cleared first.
// Returns false when a buffer could not be allocated; dest then holds
// src's plain fields and no owned buffers (all null).
bool work_copy_into(work *dest, const work *src);
