// Hex and byte helpers shared by the protocol code. Stateless and
// thread-safe.
#pragma once

#include <cstddef>
#include <sys/time.h>

// Writes the 2*len lowercase hex digits of p and a terminating NUL into
// s, which must hold 2*len + 1 bytes.
void bin2hex(char *s, const unsigned char *p, size_t len);

// Heap text of the 2*len hex digits of p (caller frees with free()), or
// null when memory is exhausted.
char *abin2hex(const unsigned char *p, size_t len);

// Decodes the hex text hexstr (may be null) into p, whose full length is
// len bytes; the buffer is zeroed first, so a short text leaves the tail
// zero. Returns false (logging the reason) on an odd length, a text too
// long for the buffer or a non-hex character.
bool hex2bin(unsigned char *p, const char *hexstr, size_t len);

// As hex2bin, for a field of fixed size: the text must spell exactly len
// bytes. A shorter even text is refused ("hex2bin str too short") before
// the buffer is touched.
bool hex2bin_exact(unsigned char *p, const char *hexstr, size_t len);

// Whether s (not null) is an even number of hex digits (either case), and,
// when bytes is not negative, spells exactly that many bytes. Such a text
// decodes whole and can go into a request unescaped.
bool is_hex_text(const char *s, long bytes = -1);

// Reverses len bytes in place.
void memrev(unsigned char *p, size_t len);

// result = x - y; returns 1 when the difference is negative. Normalises
// y in place.
int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y);
