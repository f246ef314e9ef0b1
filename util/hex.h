// Hex and byte helpers shared by the protocol code. Stateless and
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The 2*size lowercase hex digits of bytes.
std::string hex(std::span<const unsigned char> bytes);

// Decodes text into out, whose full size is the field: out is zeroed
// first, so a short text leaves the tail zero. False (logging the reason:
// "hex2bin str truncated", "hex2bin sscanf '..' failed" and the like, as
// before) on an odd length, a text too long for out or a non-hex
// character.
bool hex_decode(std::string_view text, std::span<unsigned char> out);

// As hex_decode, for a field of fixed size: the text must spell exactly
// out.size() bytes; a shorter even text is refused ("hex2bin str too
// short") before out is touched.
bool hex_decode_exact(std::string_view text, std::span<unsigned char> out);

// The bytes of an even-length hex text, or nullopt (logged as above).
std::optional<std::vector<unsigned char>> hex_bytes(std::string_view text);

// Whether text is an even number of hex digits (either case) and, when
// bytes is not negative, spells exactly that many bytes. Such a text
// decodes whole and can go into a request unescaped.
bool is_hex_text(std::string_view text, long bytes = -1);

// Reverses the bytes in place.
void reverse_bytes(std::span<unsigned char> bytes);

// Byte order helpers over 4-byte spans.
uint32_t le32(const unsigned char *p);
uint32_t be32(const unsigned char *p);
void put_le32(unsigned char *p, uint32_t v);
void put_be32(unsigned char *p, uint32_t v);

}  // namespace util
