// Reading and writing the fields of a serialised transaction.
#include "work/transaction.h"

#include <cstring>

namespace work {

namespace detail {

namespace {

// Reads a compact size at b[p], moving p past it.
bool read_compact(std::span<const unsigned char> b, size_t &p, uint64_t &n)
{
    if (p >= b.size())
        return false;
    unsigned char first = b[p++];
    int len = first == 0xfd ? 2 : first == 0xfe ? 4 : first == 0xff ? 8 : 0;
    if (len == 0) {
        n = first;
        return true;
    }
    if (b.size() - p < size_t(len))
        return false;
    n = 0;
    for (int i = 0; i < len; i++)
        n |= uint64_t(b[p + i]) << (8 * i);
    p += size_t(len);
    return true;
}

bool skip(std::span<const unsigned char> b, size_t &p, uint64_t n)
{
    if (n > b.size() - p)
        return false;
    p += size_t(n);
    return true;
}

}  // namespace

void put_le(Bytes &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::optional<TxShape> tx_shape_of(std::span<const unsigned char> b)
{
    TxShape t;
    size_t p = 0;
    uint64_t nin, nout, n;
    if (!skip(b, p, 4))
        return std::nullopt;
    if (b.size() - p >= 2 && b[p] == 0 && b[p + 1] == 1) {
        t.witness = true;
        p += 2;
    }
    if (!read_compact(b, p, nin) || nin == 0)
        return std::nullopt;
    for (uint64_t i = 0; i < nin; i++) {
        if (!skip(b, p, 36) || !read_compact(b, p, n) || !skip(b, p, n) || !skip(b, p, 4))
            return std::nullopt;
    }
    if (!read_compact(b, p, nout))
        return std::nullopt;
    for (uint64_t i = 0; i < nout; i++) {
        if (!skip(b, p, 8) || !read_compact(b, p, n))
            return std::nullopt;
        if (n >= 38 && b.size() - p >= 6 && !std::memcmp(&b[p], commitment_head, 6))
            t.commitment = true;
        if (!skip(b, p, n))
            return std::nullopt;
    }
    if (t.witness) {
        t.wit_start = p;
        for (uint64_t i = 0; i < nin; i++) {
            uint64_t items;
            if (!read_compact(b, p, items))
                return std::nullopt;
            for (uint64_t k = 0; k < items; k++) {
                if (!read_compact(b, p, n) || !skip(b, p, n))
                    return std::nullopt;
            }
        }
        t.wit_end = p;
    }
    if (b.size() - p != 4)
        return std::nullopt;
    return t;
}

}  // namespace detail

void varint_append(std::vector<unsigned char> &out, uint64_t n)
{
    if (n <= 252) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    int len;
    if (n <= 0xffff) {
        out.push_back(0xfd);
        len = 2;
    } else if (n <= 0xffffffffULL) {
        out.push_back(0xfe);
        len = 4;
    } else {
        out.push_back(0xff);
        len = 8;
    }
    detail::put_le(out, n, len);
}

}  // namespace work
