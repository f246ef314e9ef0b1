// Payout address decoding: Base58Check first, then BIP 173 Bech32.
//
// The version byte of a Base58Check address is not tied to a network:
// 5, 196, 50, 58 and 22 are the script-hash versions of the coins mined
// with these hashes, and every other version is read as a key hash, so
// that addresses of test networks and of other coins sharing these script
// forms are accepted. Likewise any Bech32 human-readable part is accepted.
#include "work/address.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "work/digest.h"

namespace work {

namespace {

using Script = std::vector<unsigned char>;

constexpr size_t b58_len = 25;  // version, 20-byte hash, 4-byte checksum
using B58Value = std::array<unsigned char, b58_len>;

constexpr std::string_view b58_digits = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int b58_value(char c)
{
    size_t at = b58_digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Reads text as a base-58 number into a 25-byte big-endian value; nullopt
// when a character is not a Base58 digit or the number needs more bytes.
std::optional<B58Value> b58_number(std::string_view text)
{
    B58Value val{};
    for (char c : text) {
        int d = b58_value(c);
        if (d < 0)
            return std::nullopt;
        unsigned carry = static_cast<unsigned>(d);
        for (size_t i = b58_len; i-- > 0;) {
            carry += 58u * val[i];
            val[i] = static_cast<unsigned char>(carry);
            carry >>= 8;
        }
        if (carry)
            return std::nullopt;
    }
    return val;
}

bool b58_checksum_ok(const B58Value &val)
{
    detail::Hash32 h = detail::sha256d(std::span(val.data(), 21));
    return std::memcmp(h.data(), val.data() + 21, 4) == 0;
}

// The value of a Base58Check text whose checksum matches.
std::optional<B58Value> b58_check(std::string_view text)
{
    std::optional<B58Value> val = b58_number(text);
    if (!val || !b58_checksum_ok(*val))
        return std::nullopt;
    return val;
}

bool script_hash_version(unsigned char v)
{
    // Bitcoin main and test, Litecoin main and test, Dogecoin main.
    return v == 5 || v == 196 || v == 50 || v == 58 || v == 22;
}

// The script of a Base58Check value whose checksum matched.
std::optional<Script> b58_script(const B58Value &val, std::string_view text)
{
    // Each leading zero byte is spelled as one leading "1", and no more.
    auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    size_t zeros = 0;
    while (zeros < b58_len && val[zeros] == 0) {
        if (at(zeros) != '1')
            return std::nullopt;
        zeros++;
    }
    if (at(zeros) == '1')
        return std::nullopt;

    const unsigned char *hash160 = val.data() + 1;
    Script s;
    if (script_hash_version(val[0])) {
        s = {0xa9, 0x14};  // OP_HASH160, a 20-byte push
        s.insert(s.end(), hash160, hash160 + 20);
        s.push_back(0x87);  // OP_EQUAL
        return s;
    }
    s = {0x76, 0xa9, 0x14};  // OP_DUP, OP_HASH160, a 20-byte push
    s.insert(s.end(), hash160, hash160 + 20);
    s.push_back(0x88);  // OP_EQUALVERIFY
    s.push_back(0xac);  // OP_CHECKSIG
    return s;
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

unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

std::optional<Script> bech32_script(std::string_view text)
{
    const size_t len = text.size();
    if (len < 8 || len > 90)
        return std::nullopt;
    const size_t sep = text.rfind('1');
    if (sep == std::string_view::npos)
        return std::nullopt;
    const size_t hrp_len = sep;
    const size_t data_len = len - hrp_len - 1;
    if (hrp_len < 1 || data_len < 6)
        return std::nullopt;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };

    bool has_lower = false, has_upper = false;
    for (size_t i = 0; i < len; i++) {
        if (byte(i) >= 'a' && byte(i) <= 'z')
            has_lower = true;
        else if (byte(i) >= 'A' && byte(i) <= 'Z')
            has_upper = true;
    }

    uint32_t chk = 1;
    for (size_t i = 0; i < hrp_len; i++) {
        if (byte(i) < 33 || byte(i) > 126)
            return std::nullopt;
        chk = bech32_polymod_step(chk) ^ (lower(byte(i)) >> 5);
    }
    chk = bech32_polymod_step(chk);
    for (size_t i = 0; i < hrp_len; i++)
        chk = bech32_polymod_step(chk) ^ (lower(byte(i)) & 31);
    std::array<unsigned char, 90> values{};
    for (size_t i = 0; i < data_len; i++) {
        unsigned char c = byte(hrp_len + 1 + i);
        if (c >= 0x80 || bech32_charset_rev[c] < 0)
            return std::nullopt;
        values[i] = static_cast<unsigned char>(bech32_charset_rev[c]);
        chk = bech32_polymod_step(chk) ^ values[i];
    }
    if (chk != 1)  // Bech32 only; a Bech32m checksum ends in 0x2bc830a3
        return std::nullopt;
    if (has_lower && has_upper)
        return std::nullopt;

    const size_t nvalues = data_len - 6;
    if (nvalues < 1 || nvalues > 65)
        return std::nullopt;
    const unsigned version = values[0];
    if (version > 16)
        return std::nullopt;

    Script program;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 1; i < nvalues; i++) {
        acc = (acc << 5) | values[i];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            if (program.size() == 40)
                return std::nullopt;
            program.push_back(static_cast<unsigned char>(acc >> bits));
        }
        acc &= (1u << bits) - 1;
    }
    if (bits > 4 || acc != 0)
        return std::nullopt;
    if (program.size() < 2 || program.size() > 40)
        return std::nullopt;
    if (version == 0 && program.size() != 20 && program.size() != 32)
        return std::nullopt;

    Script s;
    s.push_back(version == 0 ? 0x00 : static_cast<unsigned char>(0x50 + version));  // OP_0, OP_1 .. OP_16
    s.push_back(static_cast<unsigned char>(program.size()));
    s.insert(s.end(), program.begin(), program.end());
    return s;
}

}  // namespace

std::optional<std::vector<unsigned char>> address_to_script(std::string_view addr)
{
    // A short Bech32 text can be made of Base58 digits only and fit in 25
    // bytes; the Base58 checksum tells the two apart.
    if (std::optional<B58Value> val = b58_check(addr))
        return b58_script(*val, addr);
    return bech32_script(addr);
}

int address_base58_version(std::string_view addr)
{
    std::optional<B58Value> val = b58_check(addr);
    return val ? (*val)[0] : -1;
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

}  // namespace work
