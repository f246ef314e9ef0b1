// Payout address decoding against the public vectors and the edge cases
// of the two encodings.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rpc/address.h"
#include "support.h"

namespace {

std::string script_of(const char *addr, size_t cap = 42)
{
    unsigned char out[64];
    memset(out, 0xee, sizeof(out));
    size_t n = address_to_script(out, cap, addr);
    EXPECT_LE(n, cap);
    // Nothing may be written past the script.
    for (size_t i = n; i < sizeof(out); i++)
        EXPECT_EQ(out[i], 0xee) << addr << " wrote byte " << i;
    return to_hex(out, n);
}

const char *str(const json_t *c, const char *key)
{
    const char *s = json_string_value(json_object_get(c, key));
    return s ? s : "";
}

TEST(Address, Base58Vectors)
{
    json_t *cases = load_vector_cases("addresses_base58.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(str(c, "id"));
        std::string got = script_of(str(c, "address"));
        if (json_is_true(json_object_get(c, "valid"))) {
            EXPECT_EQ(got, str(c, "script_pubkey_hex"));
        } else if (!strcmp(str(c, "reason_code"), "version")) {
            // Any version byte other than the two script-hash versions is
            // read as a key hash, so other networks' addresses are usable.
            EXPECT_EQ(got.size(), 50u);
            EXPECT_EQ(got.substr(0, 6), "76a914");
            EXPECT_EQ(got.substr(46), "88ac");
        } else {
            EXPECT_EQ(got, "");
        }
    }
    json_decref(cases);
}

TEST(Address, Bech32Vectors)
{
    json_t *cases = load_vector_cases("addresses_bech32.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(str(c, "id"));
        std::string want = json_is_true(json_object_get(c, "valid")) ? str(c, "script_pubkey_hex") : "";
        // No human-readable part is tied to a network: this unknown one
        // decodes like any other (the program of bip173-valid-1).
        if (!strcmp(str(c, "id"), "bip173-invalid-hrp"))
            want = "0014751e76e8199196d454941c45d1b3a323f1433bd6";
        EXPECT_EQ(script_of(str(c, "address")), want);
    }
    json_decref(cases);
}

// Checksum-level strings carry no usable witness program (too short or
// too long for one), so none is an address; a wrong checksum must not
// slip through either.
TEST(Address, Bech32StringsAreNotAddresses)
{
    json_t *cases = load_vector_cases("bech32_strings.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        SCOPED_TRACE(str(c, "id"));
        EXPECT_EQ(script_of(str(c, "string")), "");
    }
    json_decref(cases);
}

struct address_case {
    const char *what;
    const char *addr;
    const char *script;  // "" = rejected
};

// Scripts computed independently (Python hashlib and a BIP 173 encoder).
const address_case edge_cases[] = {
    // The regtest node's own prefixes and the other common regtest format.
    {"node P2PKH 0x3c", "RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"node P2PKH 0x3c b", "RWmjzbd4Sy6zK4H4rjHXrpaWTrsJYRr6Nn", "76a914ebc0ee0b2ab9e8277a600c251475e22a3241a1c188ac"},
    {"node P2WPKH rb", "rb1q0xcqpzrky6eff2g52qdye53xkk9jxkvr26ynlg", "001479b000887626b294a914501a4cd226b58b235983"},
    {"node P2WPKH rb b", "rb1qa0qwuze2h85zw7nqpsj3ga0z9geyrgwpu9ea99", "0014ebc0ee0b2ab9e8277a600c251475e22a3241a1c1"},
    {"P2PKH version 111", "mrcNu71ztWjAQA6ww9kHiW3zBWSQidHXTQ", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"P2WPKH bcrt", "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5", "001479b000887626b294a914501a4cd226b58b235983"},
    {"P2WPKH bcrt capitals", "BCRT1Q0XCQPZRKY6EFF2G52QDYE53XKK9JXKVRL4XFG5", "001479b000887626b294a914501a4cd226b58b235983"},
    {"P2WPKH bcrt one capital", "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrL4xfg5", ""},
    // Version bytes: only 5 and 196 are script hashes.
    {"version 0", "1C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 5", "3CnSXbRTdPcHiDKmLgSWKDCbU38RSCBTup", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 196", "2N4LebLMVEr7duzxK1p4NwABrgPLb9sm9uE", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 0x26 (node P2SH)", "GUwM2BFy4LuChWvd9XS2KMBZEgdYuvqqVj", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 50", "MJzaqUqRaWTiWibfSZRr8rSznjisRVWXD7", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 58", "QXhQiMDjFxAj4BiMdv6Q1rdHpmnR2ytQB3", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 255", "2moHEgjwV8VTLAaBRTZiBYZFGp9YFAHGhGU", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    // Leading ones must match leading zero bytes exactly.
    {"extra leading one", "11C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", ""},
    {"leading one dropped", "C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", ""},
    // Length limit: 90 characters may pass, 91 never.
    {"90 characters", "bcrtbcrtbcrtbcrtbc1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7ruszzg3rysjjvfegel7h30",
     "51280102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728"},
    {"91 characters", "bcrtbcrtbcrtbcrtbcr1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7ruszzg3rysjjvfegxasyrp", ""},
    // A valid Bech32 text made only of Base58 digits is judged as Base58.
    {"Base58-only Bech32 text", "aa1sqypq2sccta", ""},
    {"empty", "", ""},
    {"surrounding space", " bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5", ""},
    {"high-bit byte", "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg\xc3\xa9", ""},
    {"no separator", "qqqqqqqqqqqqqqqqqqqq0", ""},
};

TEST(Address, EdgeCases)
{
    for (const auto &tc : edge_cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(script_of(tc.addr), tc.script);
    }
}

// A capacity below the script's length writes nothing and returns 0.
TEST(Address, SmallCapacityWritesNothing)
{
    EXPECT_EQ(script_of("RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr", 24), "");
    EXPECT_EQ(script_of("3CnSXbRTdPcHiDKmLgSWKDCbU38RSCBTup", 22), "");
    EXPECT_EQ(script_of("bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5", 21), "");
    EXPECT_EQ(script_of("RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr", 25).size(), 50u);
}

}  // namespace
