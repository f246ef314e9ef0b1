#include "util/hex.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

void bin2hex(char *s, const unsigned char *p, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 0x0f];
    }
    s[2 * len] = '\0';
}

char *abin2hex(const unsigned char *p, size_t len)
{
    char *s = static_cast<char *>(malloc(len * 2 + 1));
    if (!s)
        return nullptr;
    bin2hex(s, p, len);
    return s;
}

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

bool is_hex_text(const char *s, long bytes)
{
    size_t len = 0;
    for (; s[len]; len++)
        if (hex_value(s[len]) < 0)
            return false;
    return len % 2 == 0 && (bytes < 0 || len == size_t(bytes) * 2);
}

bool hex2bin(unsigned char *p, const char *hexstr, size_t len)
{
    if (!hexstr)
        return false;
    size_t m = strlen(hexstr);
    if (m % 2) {
        applog(LOG_ERR, "hex2bin str truncated");
        return false;
    }
    if (m / 2 > len) {
        applog(LOG_ERR, "hex2bin buffer too small");
        return false;
    }
    memset(p, 0, len);
    for (size_t i = 0; i < m; i++) {
        int v = hex_value(hexstr[i]);
        if (v < 0) {
            applog(LOG_ERR, "hex2bin invalid hex");
            return false;
        }
        if (i % 2 == 0)
            p[i / 2] = static_cast<unsigned char>(v << 4);
        else
            p[i / 2] |= static_cast<unsigned char>(v);
    }
    return true;
}

bool hex2bin_exact(unsigned char *p, const char *hexstr, size_t len)
{
    if (!hexstr)
        return false;
    size_t m = strlen(hexstr);
    // Odd and long texts get hex2bin's own messages.
    if (m % 2 == 0 && m / 2 < len) {
        applog(LOG_ERR, "hex2bin str too short");
        return false;
    }
    return hex2bin(p, hexstr, len);
}

void memrev(unsigned char *p, size_t len)
{
    if (len < 2)
        return;
    for (size_t i = 0, j = len - 1; i < j; i++, j--) {
        unsigned char c = p[i];
        p[i] = p[j];
        p[j] = c;
    }
}

int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y)
{
    if (x->tv_usec < y->tv_usec) {
        long n = (y->tv_usec - x->tv_usec) / 1000000 + 1;
        y->tv_usec -= 1000000 * n;
        y->tv_sec += n;
    }
    if (x->tv_usec - y->tv_usec > 1000000) {
        long n = (x->tv_usec - y->tv_usec) / 1000000;
        y->tv_usec += 1000000 * n;
        y->tv_sec -= n;
    }
    result->tv_sec = x->tv_sec - y->tv_sec;
    result->tv_usec = x->tv_usec - y->tv_usec;
    return x->tv_sec < y->tv_sec;
}
