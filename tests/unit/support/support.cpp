/*
 * Gives the tests a replayable random generator, JSON vector cases and conversion between bytes
 * and hex text.
 */
#include "support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

std::mt19937_64 &test_rng()
{
    // Seeded once, on the first call; later calls continue the same sequence, so a replay must
    // draw in the same order.
    static std::mt19937_64 rng = [] {
        uint64_t seed;
        if (const char *s = getenv("OREHOUND_TEST_SEED"))
            seed = strtoull(s, nullptr, 0);
        else
            seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        fprintf(stderr, "test seed: OREHOUND_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
        return std::mt19937_64(seed);
    }();
    return rng;
}

json_t *load_vector_cases(const std::string &name)
{
    std::string path = std::string(OREHOUND_VECTORS_DIR) + "/" + name;
    json_error_t err;
    json_t *doc = json_load_file(path.c_str(), 0, &err);
    if (!doc) {
        ADD_FAILURE() << "cannot load " << path << ": " << err.text;
        return json_array();
    }
    // json_object_get only borrows from doc, so the array needs its own reference to outlive the
    // release of doc.
    json_t *cases = json_incref(json_object_get(doc, "cases"));
    json_decref(doc);
    return cases ? cases : json_array();
}

std::vector<unsigned char> from_hex(const std::string &hex)
{
    // An odd last digit is dropped: "abc" gives the single byte 0xab.
    std::vector<unsigned char> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const unsigned char *p, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; i++) {
        // High nibble first, so 0xa5 becomes "a5" and from_hex reads it back.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
