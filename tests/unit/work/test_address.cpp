// Payout address decoding against the public vectors and the edge cases
// of the two encodings.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "work/address.h"
#include "work_test_support.h"

namespace {

// The script's hex, "" when the text is not an address.
std::string script_of(const char *addr)
{
    std::optional<std::vector<unsigned char>> s = work::address_to_script(addr);
    if (s) {
        EXPECT_FALSE(s->empty()) << addr;
    }
    return s ? hex_of(*s) : "";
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
        std::string want = json_is_true(json_object_get(c, "valid")) ? str(c, "script_pubkey_hex") : "";
        EXPECT_EQ(script_of(str(c, "address")), want);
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
    // Version bytes: 5, 196, 50, 58 and 22 are script hashes, every
    // other byte a key hash.
    {"version 0", "1C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 5", "3CnSXbRTdPcHiDKmLgSWKDCbU38RSCBTup", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 196", "2N4LebLMVEr7duzxK1p4NwABrgPLb9sm9uE", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 50 (Litecoin M)", "MJzaqUqRaWTiWibfSZRr8rSznjisRVWXD7", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 58 (Litecoin Q)", "QXhQiMDjFxAj4BiMdv6Q1rdHpmnR2ytQB3", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 22 (Dogecoin A)", "A3XhGSVMhTVBcahEkp6vZLpyAcWTS2E716", "a91479b000887626b294a914501a4cd226b58b23598387"},
    {"version 48 (Litecoin L)", "LWKNsGErA9XxsrKVPimDAbuRXjCyyazZtc", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 30 (Dogecoin D)", "DGEX9JsfNuCCA3ovxAmUSM1GCea1BpY4Et", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 113 (Dogecoin n)", "nfHasKcaJsev32P7yzQvgkbZSWxJC8W4Vf", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 0x26 (node P2SH)", "GUwM2BFy4LuChWvd9XS2KMBZEgdYuvqqVj", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    {"version 255", "2moHEgjwV8VTLAaBRTZiBYZFGp9YFAHGhGU", "76a91479b000887626b294a914501a4cd226b58b23598388ac"},
    // Leading ones must match leading zero bytes exactly.
    {"extra leading one", "11C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", ""},
    {"leading one dropped", "C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", ""},
    // Length limit: 90 characters may pass, 91 never.
    {"90 characters", "bcrtbcrtbcrtbcrtbc1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7ruszzg3rysjjvfegel7h30",
     "51280102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728"},
    {"91 characters", "bcrtbcrtbcrtbcrtbcr1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7ruszzg3rysjjvfegxasyrp", ""},
    // Bech32 texts made only of Base58 digits whose value fits in 25
    // bytes: no Base58 checksum matches, so the Bech32 rules decide.
    {"Base58-digit Bech32, version 16", "aa1sqypq2sccta", "60020102"},
    {"Base58-digit Bech32, version 3", "tb1rqypqxpq97sy9k8", "53050102030405"},
    {"Base58-digit Bech32, checksum off", "tb1rqypqxpq97sy9k9", ""},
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
    // A text is taken whole: what follows a NUL is not ignored.
    EXPECT_EQ(script_of(std::string("RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr\0x", 36).c_str()),
              "76a91479b000887626b294a914501a4cd226b58b23598388ac");
    EXPECT_FALSE(work::address_to_script(std::string_view("RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr\0x", 36)));
}

// A payout address is taken at start-up with a warning when its version
// byte is neither a known key-hash nor a known script-hash version: the
// version and the verdict the option parser warns with.
TEST(Address, UnknownVersionsAreTold)
{
    const struct {
        const char *addr;
        int warned_version;  // -1: no warning
    } cases[] = {
        {"bS2bAEJnfknSUmRF17ENi7Sx26ecFHmHm", 1},
        {"2moHEgjwV8VTLAaBRTZiBYZFGp9YFAHGhGU", 255},
        {"GUwM2BFy4LuChWvd9XS2KMBZEgdYuvqqVj", 0x26},
        {"1C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD", -1},
        {"mrcNu71ztWjAQA6ww9kHiW3zBWSQidHXTQ", -1},
        {"LWKNsGErA9XxsrKVPimDAbuRXjCyyazZtc", -1},
        {"DGEX9JsfNuCCA3ovxAmUSM1GCea1BpY4Et", -1},
        {"nfHasKcaJsev32P7yzQvgkbZSWxJC8W4Vf", -1},
        {"MJzaqUqRaWTiWibfSZRr8rSznjisRVWXD7", -1},
        {"A3XhGSVMhTVBcahEkp6vZLpyAcWTS2E716", -1},
        {"bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5", -1},
        {"tb1rqypqxpq97sy9k8", -1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.addr);
        EXPECT_NE(script_of(tc.addr), "");
        const int version = work::address_base58_version(tc.addr);
        EXPECT_EQ(!work::address_version_known(version), tc.warned_version >= 0);
        if (tc.warned_version >= 0) {
            EXPECT_EQ(version, tc.warned_version);
        }
    }
    // Bech32 and invalid texts have no version byte.
    EXPECT_EQ(work::address_base58_version("bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"), -1);
    EXPECT_EQ(work::address_base58_version("1C6Rc3w25VHud3dLDamutaqfKWqhrLRTaE"), -1);
    EXPECT_EQ(work::address_base58_version("1C6Rc3w25VHud3dLDamutaqfKWqhrLRTaD"), 0);
    EXPECT_TRUE(work::address_version_known(-1));
}

// A script comes back whole, at its own length: 25 bytes for a key hash,
// 23 for a script hash, 2 + program for a witness program.
TEST(Address, ScriptLengths)
{
    EXPECT_EQ(script_of("RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr").size(), 50u);
    EXPECT_EQ(script_of("3CnSXbRTdPcHiDKmLgSWKDCbU38RSCBTup").size(), 46u);
    EXPECT_EQ(script_of("bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5").size(), 44u);
}

}  // namespace
