// The share test and the difficulty to target conversion.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "hash/target.h"
#include "support.h"

namespace {

// The struct lets eight words be returned by value and sit in a case table, which a bare array
// can't do. w[0] is the least significant word.
struct words {
    uint32_t w[8];
};

// Words given most significant first, as they are written.
words msf(uint32_t w7, uint32_t w6, uint32_t w5, uint32_t w4, uint32_t w3, uint32_t w2,
          uint32_t w1, uint32_t w0)
{
    // Reverses the arguments into storage order: msf(1, 2, 3, 4, 5, 6, 7, 8) has w[7] = 1 and w[0]
    // = 8.
    return {{w0, w1, w2, w3, w4, w5, w6, w7}};
}

TEST(Fulltest, ComparesAsUnsigned256BitNumbers)
{
    // Equality counts as a hit. The other rows are chosen to fail a comparison that starts at the
    // wrong end, lets a lower word overrule a higher one, or is signed: as an int, 0x80000000
    // would be negative and so below 0x7FFFFFFF.
    struct {
        const char *what;
        words hash, target;
        bool want;
    } cases[] = {
        {"equal", msf(1, 2, 3, 4, 5, 6, 7, 8), msf(1, 2, 3, 4, 5, 6, 7, 8), true},
        {"all zero", msf(0, 0, 0, 0, 0, 0, 0, 0), msf(0, 0, 0, 0, 0, 0, 0, 0), true},
        {"greater only in word 0", msf(1, 2, 3, 4, 5, 6, 7, 9), msf(1, 2, 3, 4, 5, 6, 7, 8), false},
        {"smaller only in word 0", msf(1, 2, 3, 4, 5, 6, 7, 7), msf(1, 2, 3, 4, 5, 6, 7, 8), true},
        {"smaller in word 7, lower words larger",
         msf(0, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u), msf(1, 0, 0, 0, 0, 0, 0, 0), true},
        {"larger in word 7, lower words smaller",
         msf(2, 0, 0, 0, 0, 0, 0, 0), msf(1, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u), false},
        {"first difference in a middle word decides",
         msf(5, 5, 4, ~0u, ~0u, ~0u, ~0u, ~0u), msf(5, 5, 5, 0, 0, 0, 0, 0), true},
        {"words are unsigned", msf(0x80000000, 0, 0, 0, 0, 0, 0, 0),
         msf(0x7FFFFFFF, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u), false},
        {"unsigned in a low word", msf(0, 0, 0, 0, 0, 0, 0, 0x7FFFFFFF),
         msf(0, 0, 0, 0, 0, 0, 0, 0x80000000), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hash::fulltest(c.hash.w, c.target.w), c.want) << c.what;
}

// The -D text after a hit: the verdict and both numbers, most
// significant word first; fulltest itself logs nothing.
TEST(Fulltest, ReportGivesThreeLinesWithEachVerdict)
{
    // Leading zeros and whole zero words make the report show whether each word is padded to eight
    // digits.
    const words hash = msf(0x0000abcd, 0x01234567, 0x89abcdef, 0, 0, 0, 0xfedcba98, 0x76543210);
    words target = hash;

    // Capture has to start before the first fulltest call and run until the text is fetched at the
    // end, so that output from either verdict would be caught.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hash::fulltest(hash.w, target.w));
    EXPECT_EQ(hash::fulltest_report(hash.w, target.w),
              "hash <= target\n"
              "Hash:   0000abcd0123456789abcdef000000000000000000000000fedcba9876543210\n"
              "Target: 0000abcd0123456789abcdef000000000000000000000000fedcba9876543210");

    // Puts the target exactly one below the hash. The low word goes from 76543210 to 7654320f,
    // with no borrow to carry into the higher words.
    target.w[0]--;
    EXPECT_FALSE(hash::fulltest(hash.w, target.w));
    EXPECT_EQ(hash::fulltest_report(hash.w, target.w),
              "hash > target (false positive)\n"
              "Hash:   0000abcd0123456789abcdef000000000000000000000000fedcba9876543210\n"
              "Target: 0000abcd0123456789abcdef000000000000000000000000fedcba987654320f");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

std::string target_str(double diff)
{
    uint32_t t[8];
    memset(t, 0x5a, sizeof t);  // every word must be written
    hash::diff_to_target(t, diff);
    char s[8 * 9 + 1];
    // Each word takes nine characters, eight digits and a space, and the size 10 leaves room for
    // the terminator, which the next word overwrites. The last space, at index 71, is then
    // replaced by the final terminator.
    for (int i = 0; i < 8; i++)
        snprintf(s + 9 * i, 10, "%08x ", (unsigned)t[7 - i]);
    s[8 * 9 - 1] = 0;
    return s;
}

TEST(DiffToTarget, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Difficulty 1 is ffff0000 in word 6, and the target shrinks in proportion: 2 halves it to
    // 7fff8000, while 0.5 doubles it to 1fffe0000, which spills into word 7. Each factor of 2^32
    // moves the pattern down one word, so 1.5 * 2^32 gives ffff0000 / 1.5 = aaaa0000 in word 5.
    struct {
        const char *what;
        double diff;
        const char *want;  // word 7 first
    } cases[] = {
        {"1", 1.0, "00000000 ffff0000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"1/65536", 1.0 / 65536, "0000ffff 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"0.5", 0.5, "00000001 fffe0000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"2", 2.0, "00000000 7fff8000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"65536", 65536.0, "00000000 0000ffff 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"2^32: one division, then 1.0 is not above 1.0", 0x1p32,
         "00000000 00000000 ffff0000 00000000 00000000 00000000 00000000 00000000"},
        {"1.5 * 2^32", 1.5 * 0x1p32, "00000000 00000000 aaaa0000 00000000 00000000 00000000 00000000 00000000"},
        {"2^64", 0x1p64, "00000000 00000000 00000000 ffff0000 00000000 00000000 00000000 00000000"},
        {"1e300 truncates to zero", 1e300, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        {"infinity", inf, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
        // No unsigned 64-bit quotient: the easiest target, as for a
        // quotient truncating to zero without a division.
        {"-infinity", -inf, "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
        {"below -4294901760", -1e10, "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
        {"zero", 0.0, "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
        {"negative", -1.0, "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
        {"not a number", std::nan(""), "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
        {"tiny positive", 1e-12, "ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(target_str(c.diff), c.want) << c.what;
}

// 256-bit helpers for the tolerance check.
bool less_eq(const uint32_t *a, const uint32_t *b)
{
    // The highest word that differs decides, so the scan runs from word 7 down.
    for (int i = 7; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] < b[i];
    // Equal numbers must count as true, since a deviation of exactly the bound is still accepted.
    return true;
}

void abs_diff(uint32_t *out, const uint32_t *a, const uint32_t *b)
{
    // Puts the larger number in a, so the subtraction ends without a borrow left over. Only the
    // local pointers are swapped; the caller's arrays stay as they are.
    if (less_eq(a, b))
        std::swap(a, b);
    uint64_t borrow = 0;
    for (int i = 0; i < 8; i++) {
        // The cast makes the subtraction 64 bits wide, so going below zero sets the upper half and
        // bit 32 becomes the borrow. For 0 - 1, d is all ones: the word is ffffffff and the borrow
        // 1.
        uint64_t d = (uint64_t)a[i] - b[i] - borrow;
        out[i] = (uint32_t)d;
        borrow = (d >> 32) & 1;
    }
}

TEST(DiffToTarget, VectorsWithinTheirTolerance)
{
    json_t *cases = load_vector_cases("difficulty_target.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        double diff = json_number_value(json_object_get(c, "difficulty_float"));
        uint32_t want[8], got[8];
        json_t *w = json_object_get(c, "target_le_words");
        for (int k = 0; k < 8; k++)
            want[k] = (uint32_t)strtoul(json_string_value(json_array_get(w, k)), nullptr, 16);
        hash::diff_to_target(got, diff);
        // A case without a tolerance entry must match bit for bit.
        if (!json_object_get(c, "tolerance")) {
            EXPECT_EQ(memcmp(got, want, sizeof got), 0);
            continue;
        }
        // |got - want| <= want * 2^-50 + 1
        uint32_t d[8], bound[8] = {};
        abs_diff(d, got, want);
        for (int k = 0; k < 8; k++) {
            // bound = want >> 50, word by word
            int src = k + 1;
            // A shift by 50 is one whole word plus 18 bits, so bound[k] draws on words k + 1 and k
            // + 2, with zeros past word 7. For want[6] = ffff0000 and the rest zero, bound[5] is
            // 00003fff and bound[4] is c0000000.
            uint64_t lo = src < 8 ? want[src] : 0, hi = src + 1 < 8 ? want[src + 1] : 0;
            bound[k] = (uint32_t)(((hi << 32) | lo) >> 18);
        }
        // Adds the 1, carrying on only while a word wraps to zero. A target too small for the
        // shift therefore still gets a bound of 1.
        for (int k = 0; k < 8 && ++bound[k] == 0; k++)
            ;
        EXPECT_TRUE(less_eq(d, bound));
    }
    json_decref(cases);
}

} // namespace

// Back from a target to its difficulty, for the figures the endpoint shows.
TEST(TargetToDiff, InvertsDiffToTarget)
{
    // Dividing by diff makes the tolerance relative, so one limit suits 0.5 and 1e12 alike. 1e12
    // is above 2^32, which moves the leading digits of its target from word 6 to word 5.
    for (double diff : {1.0, 0.5, 2.0, 1024.0, 65536.0 * 3, 1e12}) {
        SCOPED_TRACE(diff);
        std::array<uint32_t, 8> t{};
        hash::diff_to_target(t, diff);
        EXPECT_NEAR(hash::target_to_diff(t) / diff, 1.0, 1e-9);
    }
    // A zero target would mean dividing by zero; the expected answer is exactly 0.0, not infinity.
    EXPECT_EQ(hash::target_to_diff(std::array<uint32_t, 8>{}), 0.0);
}
