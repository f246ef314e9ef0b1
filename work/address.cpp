// Payout address decoding: Base58Check first, then BIP 173 Bech32.
//
// The version byte of a Base58Check address is not tied to a network:
// 5, 196, 50, 58 and 22 are the script-hash versions of the coins mined
// with these hashes, and every other version is read as a key hash, so
// that addresses of test networks and of other coins sharing these script
// forms are accepted. Likewise any Bech32 human-readable part is accepted.
#include "rpc/address.h"

#include <cstdint>
#include <cstring>

#include "hash/sha256.h"

namespace {

constexpr size_t b58_len = 25;  // version, 20-byte hash, 4-byte checksum

const char b58_digits[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int b58_value(unsigned char c)
{
    if (c == 0 || c >= 0x80)
        return -1;
    const char *p = strchr(b58_digits, c);
    return p ? static_cast<int>(p - b58_digits) : -1;
}

// Reads text as a base-58 number into a 25-byte big-endian value. False
// when a character is not a Base58 digit or the number needs more bytes.
bool b58_number(unsigned char *val, const char *text)
{
    memset(val, 0, b58_len);
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        int d = b58_value(*s);
        if (d < 0)
            return false;
        unsigned carry = static_cast<unsigned>(d);
        for (size_t i = b58_len; i-- > 0;) {
            carry += 58u * val[i];
            val[i] = static_cast<unsigned char>(carry);
            carry >>= 8;
        }
        if (carry)
            return false;
    }
    return true;
}

bool b58_checksum_ok(const unsigned char *val)
{
    unsigned char hash[32];
    sha256d(hash, val, 21);
    return memcmp(hash, val + 21, 4) == 0;
}

bool script_hash_version(unsigned char v)
{
    // Bitcoin main and test, Litecoin main and test, Dogecoin main.
    return v == 5 || v == 196 || v == 50 || v == 58 || v == 22;
}

// The script of a Base58Check value whose checksum matched.
size_t b58_script(unsigned char *out, size_t outsz, const unsigned char *val, const char *text)
{
    // Each leading zero byte is spelled as one leading "1", and no more.
    size_t zeros = 0;
    while (zeros < b58_len && val[zeros] == 0) {
        if (text[zeros] != '1')
            return 0;
        zeros++;
    }
    if (text[zeros] == '1')
        return 0;

    if (script_hash_version(val[0])) {
        if (outsz < 23)
            return 0;
        out[0] = 0xa9;  // OP_HASH160
        out[1] = 0x14;
        memcpy(out + 2, val + 1, 20);
        out[22] = 0x87;  // OP_EQUAL
        return 23;
    }
    if (outsz < 25)
        return 0;
    out[0] = 0x76;  // OP_DUP
    out[1] = 0xa9;  // OP_HASH160
    out[2] = 0x14;
    memcpy(out + 3, val + 1, 20);
    out[23] = 0x88;  // OP_EQUALVERIFY
    out[24] = 0xac;  // OP_CHECKSIG
    return 25;
}

// 5-bit value of each Bech32 character, either case; -1 for the rest.
constexpr signed char bech32_charset_rev[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    15, -1, 10, 17, 21, 20, 26, 30,  7,  5, -1, -1, -1, -1, -1, -1,
    -1, 29, -1, 24, 13, 25,  9,  8, 23, -1, 18, 22, 31, 27, 19, -1,
     1,  0,  3, 16, 11, 28, 12, 14,  6,  4,  2, -1, -1, -1, -1, -1,
    -1, 29, -1, 24, 13, 25,  9,  8, 23, -1, 18, 22, 31, 27, 19, -1,
     1,  0,  3, 16, 11, 28, 12, 14,  6,  4,  2, -1, -1, -1, -1, -1,
};

uint32_t bech32_polymod_step(uint32_t chk)
{
    uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5;
    if (top & 1)
        chk ^= 0x3b6a57b2;
    if (top & 2)
        chk ^= 0x26508e6d;
    if (top & 4)
        chk ^= 0x1ea119fa;
    if (top & 8)
        chk ^= 0x3d4233dd;
    if (top & 16)
        chk ^= 0x2a1462b3;
    return chk;
}

size_t bech32_script(unsigned char *out, size_t outsz, const char *text)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t len = strlen(text);
    if (len < 8 || len > 90)
        return 0;
    const char *sep = strrchr(text, '1');
    if (!sep)
        return 0;
    size_t hrp_len = static_cast<size_t>(sep - text);
    size_t data_len = len - hrp_len - 1;
    if (hrp_len < 1 || data_len < 6)
        return 0;

    bool lower = false, upper = false;
    for (size_t i = 0; i < len; i++) {
        if (s[i] >= 'a' && s[i] <= 'z')
            lower = true;
        else if (s[i] >= 'A' && s[i] <= 'Z')
            upper = true;
    }

    uint32_t chk = 1;
    for (size_t i = 0; i < hrp_len; i++) {
        if (s[i] < 33 || s[i] > 126)
            return 0;
        unsigned char c = (s[i] >= 'A' && s[i] <= 'Z') ? s[i] + ('a' - 'A') : s[i];
        chk = bech32_polymod_step(chk) ^ (c >> 5);
    }
    chk = bech32_polymod_step(chk);
    for (size_t i = 0; i < hrp_len; i++) {
        unsigned char c = (s[i] >= 'A' && s[i] <= 'Z') ? s[i] + ('a' - 'A') : s[i];
        chk = bech32_polymod_step(chk) ^ (c & 31);
    }
    unsigned char values[90];
    for (size_t i = 0; i < data_len; i++) {
        unsigned char c = s[hrp_len + 1 + i];
        if (c >= 0x80 || bech32_charset_rev[c] < 0)
            return 0;
        values[i] = static_cast<unsigned char>(bech32_charset_rev[c]);
        chk = bech32_polymod_step(chk) ^ values[i];
    }
    if (chk != 1)  // Bech32 only; a Bech32m checksum ends in 0x2bc830a3
        return 0;
    if (lower && upper)
        return 0;

    size_t nvalues = data_len - 6;
    if (nvalues < 1 || nvalues > 65)
        return 0;
    unsigned version = values[0];
    if (version > 16)
        return 0;

    unsigned char program[40];
    size_t plen = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 1; i < nvalues; i++) {
        acc = (acc << 5) | values[i];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            if (plen == sizeof(program))
                return 0;
            program[plen++] = static_cast<unsigned char>(acc >> bits);
        }
        acc &= (1u << bits) - 1;
    }
    if (bits > 4 || acc != 0)
        return 0;
    if (plen < 2 || plen > 40)
        return 0;
    if (version == 0 && plen != 20 && plen != 32)
        return 0;
    if (outsz < plen + 2)
        return 0;

    out[0] = version == 0 ? 0x00 : static_cast<unsigned char>(0x50 + version);
    out[1] = static_cast<unsigned char>(plen);
    memcpy(out + 2, program, plen);
    return plen + 2;
}

}  // namespace

size_t address_to_script(unsigned char *out, size_t outsz, const char *addr)
{
    if (!addr)
        return 0;
    unsigned char val[b58_len];
    // A short Bech32 text can be made of Base58 digits only and fit in 25
    // bytes; the Base58 checksum tells the two apart.
    if (b58_number(val, addr) && b58_checksum_ok(val))
        return b58_script(out, outsz, val, addr);
    return bech32_script(out, outsz, addr);
}

int address_base58_version(const char *addr)
{
    unsigned char val[b58_len];
    if (!addr || !b58_number(val, addr) || !b58_checksum_ok(val))
        return -1;
    return val[0];
}

bool address_version_known(int version)
{
    if (version < 0)
        return true;
    unsigned char v = static_cast<unsigned char>(version);
    // Key-hash versions: Bitcoin main and test, Litecoin main, Dogecoin
    // main and test.
    return script_hash_version(v) || v == 0 || v == 111 || v == 48 || v == 30 || v == 113;
}
