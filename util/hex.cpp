/*
 * Converts between bytes and hex text, and between 32-bit words and bytes in either order. The
 * text check and the decoder both classify characters through hex_value, so they accept the same
 * digits. The exact and vector decoders only settle the size, then leave the decoding and the
 * remaining checks to hex_decode.
 */
#include "util/hex.h"

#include <algorithm>
#include <cstring>

#include "util/log.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string util::hex(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(2 * bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return s;
}

bool util::is_hex_text(std::string_view text, long bytes)
{
    for (char c : text)
        if (hex_value(c) < 0)
            return false;
    // With bytes negative an empty text passes; bytes = 4 asks for exactly 8 digits.
    return text.size() % 2 == 0 && (bytes < 0 || text.size() == size_t(bytes) * 2);
}

bool util::hex_decode(std::string_view text, std::span<unsigned char> out)
{
    const size_t m = text.size();
    if (m % 2) {
        applog(LOG_ERR, "hex2bin str truncated");
        return false;
    }
    if (m / 2 > out.size()) {
        applog(LOG_ERR, "hex2bin buffer too small");
        return false;
    }
    // Both length checks come first, so a text refused for its length leaves out as it was, while
    // one with a bad digit leaves it partly decoded.
    std::fill(out.begin(), out.end(), 0);
    for (size_t i = 0; i < m; i++) {
        int v = hex_value(text[i]);
        if (v < 0) {
            applog(LOG_ERR, "hex2bin invalid hex");
            return false;
        }
        // The high digit assigns and the low one is or-ed in: "3f" gives 0x30, then 0x3f.
        if (i % 2 == 0)
            out[i / 2] = static_cast<unsigned char>(v << 4);
        else
            out[i / 2] |= static_cast<unsigned char>(v);
    }
    return true;
}

bool util::hex_decode_exact(std::string_view text, std::span<unsigned char> out)
{
    const size_t m = text.size();
    // Odd and long texts get hex_decode's own messages.
    if (m % 2 == 0 && m / 2 < out.size()) {
        applog(LOG_ERR, "hex2bin str too short");
        return false;
    }
    return hex_decode(text, out);
}

std::optional<std::vector<unsigned char>> util::hex_bytes(std::string_view text)
{
    // An odd length rounds down here, and hex_decode then refuses it.
    std::vector<unsigned char> out(text.size() / 2);
    if (!hex_decode(text, out))
        return std::nullopt;
    return out;
}

void util::reverse_bytes(std::span<unsigned char> bytes)
{
    std::reverse(bytes.begin(), bytes.end());
}

uint32_t util::le32(const unsigned char *p)
{
    // Widened before the shift, because a byte of 0x80 or more promoted to int would reach the
    // sign bit at << 24. Bytes 01 02 03 04 read as 0x04030201.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t util::be32(const unsigned char *p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

void util::put_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void util::put_be32(unsigned char *p, uint32_t v)
{
    p[3] = static_cast<unsigned char>(v);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[0] = static_cast<unsigned char>(v >> 24);
}
