// Work construction from block templates: coinbase bytes, height pushes,
// extra script bytes, merkle roots, witness commitments, header words,
// target, the long-poll members and every template error. Hashes are checked
// with OpenSSL's SHA-256, and the coinbase is read back by a parser of
// the test's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "work/address.h"
#include "work/block_template.h"
#include "work/transaction.h"
#include "work_test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

// Two rounds of SHA-256, with the digest left in internal byte order. Ids in template JSON are
// written in the opposite order, so a test turns one into the other with rev.
bytes sha256d_ref(const bytes &b)
{
    unsigned char t[32];
    bytes out(32);
    SHA256(b.data(), b.size(), t);
    // The second round covers the 32 raw digest bytes, not their hex text.
    SHA256(t, 32, out.data());
    return out;
}

// Takes its argument by value, so the caller's bytes stay as they were. It swaps display and
// internal order: prev_display ends in 2206, so its reversed form starts with the bytes 06 22.
bytes rev(bytes b)
{
    return bytes(b.rbegin(), b.rend());
}

std::string hex(const bytes &b)
{
    return to_hex(b.data(), b.size());
}

// Straightforward merkle root over leaves in internal byte order.
bytes merkle_ref(std::vector<bytes> level)
{
    // A single leaf skips the loop and is returned unhashed, which is why a block with nothing but
    // a coinbase has the coinbase id as its root. At least one leaf is required, since level[0] is
    // read at the end.
    while (level.size() > 1) {
        // An odd level repeats its last hash so that level[i + 1] exists below. Five leaves become
        // 6, then 3, padded to 4, then 2, then 1.
        if (level.size() % 2)
            level.push_back(level.back());
        std::vector<bytes> next;
        for (size_t i = 0; i < level.size(); i += 2) {
            bytes cat = level[i];
            cat.insert(cat.end(), level[i + 1].begin(), level[i + 1].end());
            next.push_back(sha256d_ref(cat));
        }
        level = next;
    }
    return level[0];
}

int lines_with(log_capture &log, const std::string &msg)
{
    return log.lines_with(msg);
}

// A coinbase read back from its bytes, in either serialisation.
struct parsed_tx {
    // Set as the very last step of parse_tx. When it is false the other members may be partly
    // filled, so tests assert it before they read anything else.
    bool ok = false;
    uint32_t version = 0;
    bytes prevout;  // 36 bytes
    bytes script;
    uint32_t sequence = 0;
    // Amount and script of each output, in transaction order; the amount is read as eight
    // little-endian bytes.
    std::vector<std::pair<uint64_t, bytes>> outputs;
    bool has_witness = false;  // sent with marker and flag
    std::vector<bytes> witness;  // the input's witness items
    uint32_t locktime = 0;
    // Counted from the starting offset and including marker, flag and witness, so offset plus size
    // is where the next transaction begins.
    size_t size = 0;  // bytes consumed
    bytes legacy;     // the serialisation without witness, whose hash is the txid
};

// Reads one transaction starting at offset at, which lets callers step over a block's transaction
// count. Counts and lengths are taken as single bytes, enough for the short scripts here but not
// for the multi-byte varint forms. Exactly one input is accepted, and bytes after the transaction
// are ignored.
parsed_tx parse_tx(const bytes &b, size_t at = 0)
{
    parsed_tx t;
    size_t p = at;
    // True when k more bytes can be read from the cursor p. It has to come before the reads,
    // because b[p] itself has no bounds check.
    auto need = [&](size_t k) { return p + k <= b.size(); };
    auto u32 = [&]() {
        // Little-endian. The top byte is widened to unsigned before its shift, since moving it
        // into the sign bit of an int would spoil values such as ffffffff.
        uint32_t v = b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (uint32_t(b[p + 3]) << 24);
        p += 4;
        return v;
    };
    // Seven bytes are the version, a possible marker and flag, and the input count, so the reads
    // up to the count stay in range in both forms.
    if (!need(7))
        return t;
    t.version = u32();
    // In the plain form the input count stands here and must be 1, so 00 followed by 01 can be
    // told apart as marker and flag.
    if (b[p] == 0 && b[p + 1] == 1) {
        t.has_witness = true;
        p += 2;
    }
    // Remembered after marker and flag, so that the copy for the txid can leave those two bytes
    // out.
    size_t body = p;
    // The 37 bytes are the 36-byte previous output and the script length. The check runs after p
    // has moved past the input count.
    if (b[p++] != 1 || !need(37))
        return t;
    t.prevout.assign(b.begin() + p, b.begin() + p + 36);
    p += 36;
    size_t sl = b[p++];
    // Beyond the script itself, 5 more bytes are read without another check: the 4-byte sequence
    // and the output count.
    if (!need(sl + 5))
        return t;
    t.script.assign(b.begin() + p, b.begin() + p + sl);
    p += sl;
    t.sequence = u32();
    size_t nout = b[p++];
    for (size_t i = 0; i < nout; i++) {
        // Eight bytes of amount and one of script length.
        if (!need(9))
            return t;
        uint64_t v = 0;
        for (int k = 0; k < 8; k++)
            v |= uint64_t(b[p + k]) << (8 * k);
        p += 8;
        size_t pl = b[p++];
        if (!need(pl))
            return t;
        t.outputs.emplace_back(v, bytes(b.begin() + p, b.begin() + p + pl));
        p += pl;
    }
    // The outputs end here and a witness may follow. The lock time comes after the witness, so it
    // is copied separately when the plain form is put together.
    size_t body_end = p;
    if (t.has_witness) {
        if (!need(1))
            return t;
        size_t items = b[p++];
        for (size_t i = 0; i < items; i++) {
            // The first test guards the read of b[p] in the second, which asks for the length byte
            // and the whole item together.
            if (!need(1) || !need(1 + b[p]))
                return t;
            size_t il = b[p++];
            t.witness.emplace_back(b.begin() + p, b.begin() + p + il);
            p += il;
        }
    }
    if (!need(4))
        return t;
    t.locktime = u32();
    t.size = p - at;
    // Version, then inputs and outputs, then the last four bytes read. For a transaction without a
    // witness this gives back the input bytes unchanged; otherwise marker, flag and witness drop
    // out.
    t.legacy.assign(b.begin() + at, b.begin() + at + 4);
    t.legacy.insert(t.legacy.end(), b.begin() + body, b.begin() + body_end);
    t.legacy.insert(t.legacy.end(), b.begin() + static_cast<long>(p) - 4, b.begin() + static_cast<long>(p));
    t.ok = true;
    return t;
}

// A transaction's text in the witness form with the coinbase witness of
// BIP 141: one item, 32 zero bytes.
std::string with_reserved_witness(const std::string &legacy)
{
    // Positions are hex digits, two per byte: 8 for the version in front and 8 for the lock time
    // at the end, hence the 16 taken off the middle part. In the inserted 0120, 01 is the item
    // count and 20 the length of 32 bytes.
    return legacy.substr(0, 8) + "0001" + legacy.substr(8, legacy.size() - 16) + "0120" + std::string(64, '0') +
           legacy.substr(legacy.size() - 8);
}

const char *payout_addr = "RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr";
const char *payout_script = "76a91479b000887626b294a914501a4cd226b58b23598388ac";
// In display order. The header carries these bytes reversed.
const char *prev_display = "0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206";
// 32 bytes with the most significant first, so its leading 7fffff00 is expected in w.target[7],
// the highest word.
const char *target_hex = "7fffff0000000000000000000000000000000000000000000000000000000000";

// The usual course is base() to build tmpl, set() or json_object_del() to alter it, then decode(),
// which fills r and, on success, w. The readers share(), txs(), coinbase() and root() look at w,
// so they mean something only after a decode that returned true.
class Gbt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An address that cannot be turned into a script leaves the payout empty, and the size
        // assertion then stops the test before its body runs. Otherwise tests would meet the
        // no-payout outcome for a reason unrelated to what they check.
        payout.script = work::address_to_script(payout_addr).value_or(bytes{});
        ASSERT_EQ(payout.script.size(), 25u);
    }
    void TearDown() override
    {
        // Tests that never call base(), or build templates of their own, leave this null.
        if (tmpl)
            json_decref(tmpl);
    }

    // A regtest-like template with no transactions.
    json_t *base(const char *extra = "")
    {
        // The extra text is pasted in just before the closing brace, so it must be empty or begin
        // with a comma.
        std::string text = std::string("{\"version\": 536870912, \"previousblockhash\": \"") + prev_display +
                           "\", \"curtime\": 1700000000, \"bits\": \"207fffff\", \"height\": 500,"
                           " \"coinbasevalue\": 5000000000.0, \"target\": \"" + target_hex +
                           "\", \"transactions\": []" + extra + "}";
        json_error_t err;
        // Lets a loop call base() repeatedly without leaking. Values borrowed from the earlier
        // template must not be used after this.
        if (tmpl)
            json_decref(tmpl);
        // With flags 0 jansson accepts a repeated key and keeps the last value, so extra can also
        // override a member written above, as CoinbaseValueForms does with "coinbasevalue".
        tmpl = json_loads(text.c_str(), 0, &err);
        EXPECT_NE(tmpl, nullptr) << err.text << " in " << text;
        return tmpl;
    }

    // Replaces the member if it exists and takes over the caller's reference to v, so callers must
    // not release v themselves. A template from base() has to be in place.
    void set(const char *key, json_t *v) { json_object_set_new(tmpl, key, v); }

    // Decodes t with the fixture's payout; true for work, which is then in w.
    bool decode(const json_t *t)
    {
        // r is replaced on each call, whatever the outcome. w is copied from it only for work, so
        // after a refusal w still holds the previous result and tests look at r.work instead.
        r = work::decode_template(t, payout);
        // False covers both failed and unusable; tests that care which one it was check r.kind.
        if (r.kind != work::TemplateResult::Kind::work)
            return false;
        w = r.work;
        EXPECT_TRUE(std::holds_alternative<work::BlockShare>(w.submit));
        return true;
    }
    // std::get throws if w.submit holds another alternative, so this needs a decode that returned
    // work.
    const work::BlockShare &share() const { return std::get<work::BlockShare>(w.submit); }
    std::string txs_hex() const { return *share().txs_hex; }

    // txs_hex split into its count and its transaction texts.
    bytes txs() const { return from_hex(txs_hex()); }
    // Offset 1 assumes a one-byte transaction count, which holds below 253 transactions. Tests
    // with larger counts call parse_tx with their own offset.
    parsed_tx coinbase() const
    {
        bytes b = txs();
        return parse_tx(b, 1);
    }
    // Takes the merkle root out of words 9 to 16, which are header bytes 36 to 67, in internal
    // byte order. Each word gives its top byte first: 0x11223344 becomes 11 22 33 44.
    bytes root() const
    {
        bytes r(32);
        for (int i = 0; i < 8; i++)
            for (int k = 0; k < 4; k++)
                r[4 * i + k] = static_cast<unsigned char>(w.data[9 + i] >> (24 - 8 * k));
        return r;
    }

    // Tests change the script and signature here before decoding; the next decode uses whatever
    // stands in it.
    work::Payout payout;
    work::TemplateResult r;
    work::Work w;
    // Owned by the fixture: base() swaps it and TearDown releases it.
    json_t *tmpl = nullptr;
};

TEST_F(Gbt, CoinbaseBytesAndHeader)
{
    base();
    ASSERT_TRUE(decode(tmpl));
    EXPECT_EQ(w.height, 500);
    // Version 1, one input spending nothing, height 500 pushed as 02 f4 01,
    // sequence, one output of the whole value to the payout script, lock
    // time 0; preceded by the transaction count 1.
    std::string cb = std::string("01000000") + "01" + std::string(64, '0') + "ffffffff" + "03" + "02f401" +
                     "ffffffff" + "01" + "00f2052a01000000" + "19" + payout_script + "00000000";
    // 5000000000 is 0x12a05f200, hence 00f2052a01000000 in little-endian order, and 19 is the
    // length of the 25-byte payout script.
    EXPECT_EQ(txs_hex(), "01" + cb);
    // No transactions: the merkle root is the coinbase id.
    EXPECT_EQ(hex(root()), hex(sha256d_ref(from_hex(cb))));

    // Version 536870912 is 0x20000000, stored in the header as 00 00 00 20. The data words read
    // header bytes big-endian, which gives 0x00000020.
    EXPECT_EQ(w.data[0], 0x00000020u);
    // Previous hash: header bytes 4..35 are the display text reversed.
    bytes prev = rev(from_hex(prev_display));
    for (int i = 0; i < 8; i++) {
        uint32_t be = (prev[4 * i] << 24) | (prev[4 * i + 1] << 16) | (prev[4 * i + 2] << 8) | prev[4 * i + 3];
        EXPECT_EQ(w.data[1 + i], be) << i;
    }
    EXPECT_EQ(w.data[17], __builtin_bswap32(1700000000u));
    // The bits text 207fffff is big-endian while the header stores it reversed, as ff ff 7f 20.
    EXPECT_EQ(w.data[18], 0xffff7f20u);
    EXPECT_EQ(w.data[19], 0u);
    // SHA-256 padding for an 80-byte message: a single one bit right after the nonce, zeros, and
    // in word 31 the length in bits, 80 * 8 = 640 = 0x280.
    EXPECT_EQ(w.data[20], 0x80000000u);
    for (int i = 21; i < 31; i++)
        EXPECT_EQ(w.data[i], 0u);
    EXPECT_EQ(w.data[31], 0x280u);
    EXPECT_EQ(w.target[7], 0x7fffff00u);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(w.target[i], 0u);
    // A template without "workid" gives an empty string here, and the absent long-poll members
    // below come back as empty optionals.
    EXPECT_EQ(share().workid, "");
    EXPECT_FALSE(r.longpoll_id);
    EXPECT_FALSE(r.longpoll_uri);
    EXPECT_FALSE(r.submit_old);
}

// Real headers: the template members taken from a header rebuild its
// words exactly (nonce aside), with the block's own coinbase and ids.
TEST_F(Gbt, RealHeadersAndMerkleRoots)
{
    // The loaded array is owned here and released after the loop; the cases and strings taken from
    // it are borrowed.
    json_t *cases = load_vector_cases("merkle.json");
    size_t ci;
    json_t *c;
    json_array_foreach(cases, ci, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        bytes h = from_hex(json_string_value(json_object_get(c, "header_hex")));
        // Reads a little-endian word at a header offset: 0 for the version, 68 for the time. The
        // hash and the bits are reversed as bytes instead, because the template has them as hex
        // text.
        auto le = [&](int off) { return uint32_t(h[off]) | (h[off + 1] << 8) | (h[off + 2] << 16) | (uint32_t(h[off + 3]) << 24); };
        json_t *t = json_object();
        // Goes through a signed 32-bit value, so a header version with its top bit set is given to
        // the decoder as a negative number.
        json_object_set_new(t, "version", json_integer(static_cast<int32_t>(le(0))));
        json_object_set_new(t, "previousblockhash", json_string(hex(rev(bytes(h.begin() + 4, h.begin() + 36))).c_str()));
        json_object_set_new(t, "curtime", json_integer(le(68)));
        json_object_set_new(t, "bits", json_string(hex(rev(bytes(h.begin() + 72, h.begin() + 76))).c_str()));
        // Need not be the block's real height: the coinbase is supplied ready made, so no height
        // push is built from this. The member must still be present, or the template is refused.
        json_object_set_new(t, "height", json_integer(1));
        json_object_set_new(t, "target", json_string(target_hex));
        // Makes the decoder take ids from "txid". The transaction data below is a dummy 00, so
        // hashing it could not reproduce the real root.
        json_object_set_new(t, "rules", json_pack("[s]", "segwit"));
        const json_t *txids = json_object_get(c, "txids");
        // The O format adds a reference to the borrowed id, so the template and the case list can
        // each be released on their own.
        json_t *cbt = json_pack("{s:s, s:O}", "data", json_string_value(json_object_get(c, "coinbase_tx_hex")),
                                "txid", json_array_get(txids, 0));
        json_object_set_new(t, "coinbasetxn", cbt);
        json_t *txa = json_array();
        // Starts at 1 because id 0 belongs to the coinbase. No "hash" member is given: with a
        // server coinbase no commitment is computed, so the witness ids are not needed.
        for (size_t i = 1; i < json_array_size(txids); i++)
            json_array_append_new(txa, json_pack("{s:s, s:O}", "data", "00", "txid", json_array_get(txids, i)));
        json_object_set_new(t, "transactions", txa);

        ASSERT_TRUE(decode(t));
        // Words 0 to 18 are the first 76 header bytes. Word 19 is the nonce, which starts at zero
        // and so cannot match the mined header.
        for (int i = 0; i < 19; i++) {
            uint32_t be = (h[4 * i] << 24) | (h[4 * i + 1] << 16) | (h[4 * i + 2] << 8) | h[4 * i + 3];
            EXPECT_EQ(w.data[i], be) << "word " << i;
        }
        EXPECT_EQ(w.data[19], 0u);
        EXPECT_EQ(hex(root()), json_string_value(json_object_get(c, "merkle_root_internal_hex")));
        // The server's coinbase goes out unchanged, but for the witness
        // reserved value when it carries a witness commitment.
        std::string want = json_string_value(json_object_get(c, "coinbase_tx_hex"));
        // Searches for the start of a witness commitment output script anywhere in the coinbase
        // text.
        if (want.find("6a24aa21a9ed") != std::string::npos)
            want = with_reserved_witness(want);
        bytes vi;
        // The count is a varint that may take several bytes, so the length compared below is
        // derived from vi, at two hex digits per byte.
        work::varint_append(vi, json_array_size(txids));
        EXPECT_EQ(txs_hex().substr(0, 2 * vi.size() + want.size()), hex(vi) + want);

        // Without segwit the coinbase id is hashed here.
        if (json_array_size(txids) == 1) {
            // Limited to blocks with a lone coinbase, because the other transactions hold dummy
            // data and would hash to the wrong leaves.
            json_object_del(t, "rules");
            ASSERT_TRUE(decode(t));
            EXPECT_EQ(hex(root()), json_string_value(json_object_get(c, "merkle_root_internal_hex")));
        }
        // This template is local to the loop, so TearDown does not release it.
        json_decref(t);
    }
    json_decref(cases);
}

// Without segwit every transaction is hashed from its data; counts 1 to 5
// cover the odd levels (two transactions: the third leaf is duplicated).
TEST_F(Gbt, MerkleFromTransactionData)
{
    auto &rng = test_rng();
    for (size_t n = 1; n <= 5; n++) {
        SCOPED_TRACE(n);
        base();
        json_t *txa = json_array();
        // Leaf 0 is kept free for the coinbase, whose bytes are known only after decoding.
        std::vector<bytes> leaves(1);
        std::string tail;
        for (size_t i = 0; i < n; i++) {
            bytes d(40 + rng() % 300);
            for (auto &b : d)
                b = static_cast<unsigned char>(rng());
            // The resize comes before hashing and hex conversion, so the expected leaf covers the
            // padded data too. Bytes beyond the random ones are zero.
            if (i == 0)
                d.resize(40000);  // larger than the first scratch buffer
            leaves.push_back(sha256d_ref(d));
            json_array_append_new(txa, json_pack("{s:s}", "data", hex(d).c_str()));
            tail += hex(d);
        }
        set("transactions", txa);
        ASSERT_TRUE(decode(tmpl));
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        bytes b = txs();
        // Without segwit the coinbase has no witness, so its bytes as sent are exactly what its id
        // is hashed from. They start after the one-byte count.
        leaves[0] = sha256d_ref(bytes(b.begin() + 1, b.begin() + 1 + cb.size));
        EXPECT_EQ(hex(root()), hex(merkle_ref(leaves)));
        // The count includes the coinbase.
        EXPECT_EQ(b[0], n + 1);
        // Skips two digits of count and the coinbase; what remains must be the given transactions
        // in their order, with nothing added.
        EXPECT_EQ(txs_hex().substr(2 + 2 * cb.size), tail);
        EXPECT_EQ(cb.outputs.size(), 1u);
    }
}

TEST_F(Gbt, HeightPushes)
{
    json_t *cases = load_vector_cases("bip34_height.json");
    size_t i;
    json_t *c;
    json_array_foreach(cases, i, c) {
        int h = static_cast<int>(json_integer_value(json_object_get(c, "height")));
        SCOPED_TRACE(h);
        base();
        set("height", json_integer(h));
        ASSERT_TRUE(decode(tmpl));
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        // The vector holds the bare height push. For heights 1 to 16 that is a single byte, such
        // as 51 for height 1, and the decoder pads it to 5100.
        std::string want = json_string_value(json_object_get(c, "core_script_hex"));
        if (h >= 1 && h <= 16)
            want += "00";  // a script is at least two bytes
        EXPECT_EQ(hex(cb.script), want);
        EXPECT_EQ(w.height, h);
    }
    json_decref(cases);

    // A height of 2^31 - 1 takes a four-byte push.
    base();
    set("height", json_integer(2147483647));
    // The value is 0x7fffffff, little-endian ff ff ff 7f. Its top bit is clear, so no fifth byte
    // is needed to keep the number positive.
    ASSERT_TRUE(decode(tmpl));
    EXPECT_EQ(hex(coinbase().script), "04ffffff7f");
}

TEST_F(Gbt, WitnessCommitments)
{
    json_t *cases = load_vector_cases("witness_commitment.json");
    size_t ci;
    json_t *c;
    json_array_foreach(cases, ci, c) {
        SCOPED_TRACE(json_string_value(json_object_get(c, "id")));
        // Both spellings of the rule switch segwit on: "!segwit" here and plain "segwit" in the
        // large-count test.
        base(", \"rules\": [\"csv\", \"!segwit\"]");
        const json_t *wtxids = json_object_get(c, "wtxids");
        json_t *txa = json_array();
        // Entry 0 stands for the coinbase and is not in the template's list. The fixed txid
        // differs from the "hash" values, so using one kind of id in place of the other would
        // change the commitment or the root.
        for (size_t i = 1; i < json_array_size(wtxids); i++)
            json_array_append_new(txa, json_pack("{s:s, s:s, s:O}", "data", "00", "txid",
                                                 "1111111111111111111111111111111111111111111111111111111111111111",
                                                 "hash", json_array_get(wtxids, i)));
        set("transactions", txa);
        ASSERT_TRUE(decode(tmpl));
        bytes b = txs();
        // A count below fd takes one byte; from there on it is fd plus two bytes, three in all.
        size_t off = b[0] < 0xfd ? 1 : 3;
        parsed_tx cb = parse_tx(b, off);
        ASSERT_TRUE(cb.ok);
        ASSERT_EQ(cb.outputs.size(), 2u);
        EXPECT_EQ(cb.outputs[0].first, 5000000000u);
        EXPECT_EQ(hex(cb.outputs[0].second), payout_script);
        EXPECT_EQ(cb.outputs[1].first, 0u);
        EXPECT_EQ(hex(cb.outputs[1].second), json_string_value(json_object_get(c, "commitment_script_hex")));
        // The reserved value the commitment covers is in the coinbase.
        EXPECT_TRUE(cb.has_witness);
        EXPECT_EQ(cb.witness, std::vector<bytes>{bytes(32, 0)});
        // Each listed transaction has one byte of data, so the rest of the block is as many bytes
        // as there are entries besides the coinbase.
        EXPECT_EQ(b.size(), off + cb.size + json_array_size(wtxids) - 1);
        // Under segwit the merkle leaves are the template's txids, the
        // coinbase's taken without its witness.
        std::vector<bytes> leaves;
        // Hashing the coinbase as sent would give its witness id instead, and the root would not
        // match.
        leaves.push_back(sha256d_ref(cb.legacy));
        for (size_t i = 1; i < json_array_size(wtxids); i++)
            leaves.push_back(bytes(32, 0x11));
        EXPECT_EQ(hex(root()), hex(merkle_ref(leaves)));
    }
    json_decref(cases);
}

TEST_F(Gbt, WitnessCommitmentWithLargeCount)
{
    // 2019 transactions: the count takes the three-byte form fd e4 07.
    json_t *cases = load_vector_cases("witness_commitment.json");
    // Borrowed from cases, which therefore has to live until the last use of c.
    json_t *c = json_array_get(cases, 0);
    // The 2020 entries are the coinbase and 2019 transactions. The count 2020 is 0x07e4, written
    // little-endian after the fd marker.
    ASSERT_EQ(json_array_size(json_object_get(c, "wtxids")), 2020u);
    base(", \"rules\": [\"segwit\"]");
    json_t *txa = json_array();
    const json_t *wtxids = json_object_get(c, "wtxids");
    for (size_t i = 1; i < 2020; i++)
        json_array_append_new(txa, json_pack("{s:s, s:s, s:O}", "data", "00", "txid",
                                             "2222222222222222222222222222222222222222222222222222222222222222",
                                             "hash", json_array_get(wtxids, i)));
    set("transactions", txa);
    ASSERT_TRUE(decode(tmpl));
    bytes b = txs();
    ASSERT_EQ(hex(bytes(b.begin(), b.begin() + 3)), "fde407");
    // The count is three bytes long here, so the fixture's coinbase() with its offset of 1 would
    // start in the middle of it.
    parsed_tx cb = parse_tx(b, 3);
    ASSERT_TRUE(cb.ok);
    EXPECT_EQ(hex(cb.outputs[1].second), json_string_value(json_object_get(c, "commitment_script_hex")));
    EXPECT_EQ(b.size(), 3 + cb.size + 2019);
    json_decref(cases);
}

TEST_F(Gbt, CoinbaseValueForms)
{
    // The values are JSON text rather than numbers, so integer and real forms both reach the
    // decoder as a server would write them.
    struct {
        const char *json;
        uint64_t value;
    } cases[] = {
        {"4294967296.0", 4294967296ull},  // what the transport makes of a large integer
        {"5000000000.9", 5000000000ull},  // truncated toward zero
        {"625000000", 625000000ull},
        {"2100000000000000.0", 2100000000000000ull},
        {"0", 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.json);
        // Repeats a key that base() has already written; the later value wins.
        base((std::string(", \"coinbasevalue\": ") + tc.json).c_str());
        ASSERT_TRUE(decode(tmpl));
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        EXPECT_EQ(cb.outputs[0].first, tc.value);
    }
    base(", \"coinbasevalue\": 4294967296.0");
    ASSERT_TRUE(decode(tmpl));
    // 4294967296 is 2^32, so its low four bytes are zero and the fifth is 01. The 19 after it is
    // the script length, which ties the match to the amount; a value cut to 32 bits would fail
    // here.
    EXPECT_NE(txs_hex().find("0000000001000000" "19"), std::string::npos);
}

struct extra_case {
    const char *what;
    int height;
    std::string sig;
    const char *aux;  // members of "coinbaseaux", or null
    std::string script;  // expected script hex
    // Whether the message about a skipped signature is expected, exactly once.
    bool warned;
};

TEST_F(Gbt, ScriptExtra)
{
    // One length on each side of the limit: height 65536 is pushed as 03 00 00 01, four bytes,
    // which leaves 96 of the 100 a coinbase script may have.
    std::string s96(96, 'a'), s97(97, 'a');
    std::string h96 = hex(bytes(s96.begin(), s96.end()));
    // The opcode depends on the length and the room left. Up to 71 bytes take a one-byte push and
    // 72 already take the two-byte form 4c48. 95 bytes would need 4 + 2 + 95 = 101, so they go in
    // raw, and 96 raw bytes fill the script to exactly 100. With 97 the signature is left out, but
    // the template still gives work.
    const extra_case cases[] = {
        {"no extra", 65536, "", nullptr, "03000001", false},
        {"7-byte signature", 65536, "houndd!", nullptr, "03000001" "07" "686f756e646421", false},
        {"signature then aux in order", 65536, "ab", "{\"flags\": \"0102\", \"b\": \"ff\"}",
         "03000001" "05" "6162" "0102" "ff", false},
        {"72 bytes: PUSHDATA1", 65536, std::string(72, 'z'), nullptr,
         "03000001" "4c48" + hex(bytes(72, 'z')), false},
        {"71 bytes: plain push", 65536, std::string(71, 'z'), nullptr,
         "03000001" "47" + hex(bytes(71, 'z')), false},
        {"96 bytes: no push opcode", 65536, s96, nullptr, "03000001" + h96, false},
        {"97 bytes: skipped", 65536, s97, nullptr, "03000001", true},
        {"95 bytes: no room for PUSHDATA1", 65536, std::string(95, 'q'), nullptr,
         "03000001" + hex(bytes(95, 'q')), false},
        {"height 1 with signature", 1, "x", nullptr, "5100" "01" "78", false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        // The temporary string lives until the call ends, and base() copies the text, so passing
        // its c_str() is fine.
        base(tc.aux ? (std::string(", \"coinbaseaux\": ") + tc.aux).c_str() : "");
        set("height", json_integer(tc.height));
        // Assigned for each case, also when empty, so that no signature carries over from the case
        // before.
        payout.signature = tc.sig;
        log_capture log;
        ASSERT_TRUE(decode(tmpl));
        EXPECT_EQ(lines_with(log, "Signature does not fit in coinbase, skipping"), tc.warned ? 1 : 0);
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        EXPECT_EQ(hex(cb.script), tc.script);
        EXPECT_LE(cb.script.size(), 100u);
        // The rest of the transaction moved up intact.
        EXPECT_EQ(cb.sequence, 0xffffffffu);
        EXPECT_EQ(hex(cb.outputs[0].second), payout_script);
        // Two digits per byte plus two for the count: there is nothing in the block but the
        // coinbase.
        EXPECT_EQ(cb.size * 2 + 2, txs_hex().size());
        // The merkle root covers the final coinbase.
        bytes b = txs();
        EXPECT_EQ(hex(root()), hex(sha256d_ref(bytes(b.begin() + 1, b.end()))));
    }
}

TEST_F(Gbt, CoinbaseAuxWalk)
{
    // A bad value ends the walk with one logged line, yet values gathered before it stay in the
    // script and the template still gives work. A value that is valid but too big for the room
    // left is passed over silently, and later ones are still tried.
    struct {
        const char *what;
        const char *aux;
        std::string script;
        bool error;
    } cases[] = {
        {"insertion order kept", "{\"z\": \"01\", \"a\": \"02\", \"m\": \"03\"}", "020001" "03" "010203", false},
        {"non-string ends the walk", "{\"a\": \"01\", \"b\": 7, \"c\": \"03\"}", "020001" "01" "01", true},
        {"bad hex ends the walk", "{\"a\": \"01\", \"b\": \"0g\", \"c\": \"03\"}", "020001" "01" "01", true},
        {"odd length ends the walk", "{\"a\": \"01\", \"b\": \"012\", \"c\": \"03\"}", "020001" "01" "01", true},
        {"over 100 bytes ends the walk", nullptr, "020001" "01" "01", true},
        {"too big for the room left is skipped", nullptr, "020001" "4c5f" + std::string(2 * 94, 'a') + "bb", false},
        {"empty value adds nothing", "{\"a\": \"\", \"b\": \"05\"}", "020001" "01" "05", false},
        {"not an object is ignored", "[\"01\"]", "020001", false},
    };
    for (auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        base();
        set("height", json_integer(256));
        // A case without JSON text has its object built here. The error case uses 202 hex digits,
        // which is 101 bytes and so one over the limit. In the other, 3 + 94 + 5 is over 100,
        // while 94 + 1 = 95 = 0x5f bytes with the two-byte push 4c5f end at exactly 100.
        if (tc.aux) {
            set("coinbaseaux", json_loads(tc.aux, 0, nullptr));
        } else if (tc.error) {
            set("coinbaseaux", json_pack("{s:s, s:s, s:s}", "a", "01", "b", std::string(202, '1').c_str(), "c", "03"));
        } else {
            // 94 bytes fit after the 3-byte height; the next 5 do not, the
            // last single byte does.
            set("coinbaseaux", json_pack("{s:s, s:s, s:s}", "a", std::string(2 * 94, 'a').c_str(), "b",
                                         "0102030405", "c", "bb"));
        }
        log_capture log;
        ASSERT_TRUE(decode(tmpl));
        EXPECT_EQ(lines_with(log, "JSON invalid coinbaseaux"), tc.error ? 1 : 0);
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        EXPECT_EQ(hex(cb.script), tc.script);
    }
}

TEST_F(Gbt, SubmitCoinbaseLeavesTransactionsOut)
{
    base(", \"mutable\": [\"time\", \"submit/coinbase\"]");
    set("transactions", json_pack("[{s:s}, {s:s}]", "data", "aabb", "data", "ccdd"));
    ASSERT_TRUE(decode(tmpl));
    bytes b = txs();
    // The count still says three although two of the transactions are left out, so it cannot be
    // used to walk these bytes.
    EXPECT_EQ(b[0], 3);
    parsed_tx cb = coinbase();
    ASSERT_TRUE(cb.ok);
    EXPECT_EQ(b.size(), 1 + cb.size);
    // The ids still cover the transactions.
    bytes cbb(b.begin() + 1, b.end());
    // Three leaves, so the last one is paired with itself.
    EXPECT_EQ(hex(root()), hex(merkle_ref({sha256d_ref(cbb), sha256d_ref({0xaa, 0xbb}), sha256d_ref({0xcc, 0xdd})})));
}

// An MWEB chain's block: the transactions as given (the integrating one
// last), then the byte 01 and the MWEB block; the Merkle tree knows
// nothing of the MWEB part.
TEST_F(Gbt, MwebBlockFollowsTheTransactions)
{
    base();
    set("transactions", json_pack("[{s:s}, {s:s}]", "data", "aabb", "data", "02000000000801ccdd"));
    ASSERT_TRUE(decode(tmpl));
    // Copied before "mweb" is set, because the decodes in the loop overwrite w.
    const bytes plain = txs();
    const bytes plain_root = root();
    // The second value is in upper case. The outcome is compared as bytes, so the letter case of
    // txs_hex is left open.
    for (const char *mweb : {"0102ff", "ABCDEF"}) {
        SCOPED_TRACE(mweb);
        set("mweb", json_string(mweb));
        ASSERT_TRUE(decode(tmpl));
        bytes want = plain;
        want.push_back(0x01);
        for (size_t i = 0; mweb[i]; i += 2)
            want.push_back(static_cast<unsigned char>(std::stoi(std::string(mweb + i, 2), nullptr, 16)));
        EXPECT_EQ(hex(txs()), hex(want));
        EXPECT_EQ(hex(root()), hex(plain_root));
    }
}

TEST_F(Gbt, ServerCoinbase)
{
    // 66 bytes: version, one input with a 3-byte script, one output with
    // a 3-byte script, lock time.
    std::string cbhex = std::string("01000000") + "01" + std::string(64, '0') + "ffffffff" + "03" + "aabbcc" +
                        "ffffffff" + "01" + "0100000000000000" + "03" + "515151" + "00000000";
    // 4 + 1 + 36 + 1 + 3 + 4 + 1 + 8 + 1 + 3 + 4 = 66 bytes, each two digits.
    ASSERT_EQ(cbhex.size(), 2u * 66);
    // Set from the start, like the aux bytes, so the first part shows that both are ignored when
    // appending is not allowed.
    payout.signature = "sig";
    const std::string with_aux = ", \"coinbaseaux\": {\"f\": \"ee\"}, \"coinbasetxn\": {\"data\": \"" + cbhex + "\"}";

    // Without "coinbase/append" the server's coinbase goes out unchanged.
    base(with_aux.c_str());
    // The amount is already inside the server's coinbase, so the template does without it. The
    // test on errors shows that it is required otherwise.
    json_object_del(tmpl, "coinbasevalue");
    payout.script.clear();  // not needed with a server coinbase
    ASSERT_TRUE(decode(tmpl));
    EXPECT_EQ(txs_hex(), "01" + cbhex);
    EXPECT_EQ(hex(root()), hex(sha256d_ref(from_hex(cbhex))));

    // With it, the signature and the aux bytes are pushed after its script.
    base((with_aux + ", \"mutable\": [\"coinbase/append\"]").c_str());
    ASSERT_TRUE(decode(tmpl));
    parsed_tx cb = coinbase();
    ASSERT_TRUE(cb.ok);
    // The three bytes of "sig" and the aux byte ee share one push of length 04; the script grows
    // from 3 to 8 bytes.
    EXPECT_EQ(hex(cb.script), "aabbcc" "04" "736967" "ee");
    ASSERT_EQ(cb.outputs.size(), 1u);
    EXPECT_EQ(hex(cb.outputs[0].second), "515151");
    bytes b = txs();
    EXPECT_EQ(hex(root()), hex(sha256d_ref(bytes(b.begin() + 1, b.end()))));

    // Under segwit the server's txid is the first leaf.
    const char *cbid = "00000000000000000000000000000000000000000000000000000000000000ab";
    // This id is not the hash of the data, so the root shows which of the two was used. It is in
    // display order and is reversed to become the leaf.
    base((", \"rules\": [\"segwit\"], \"coinbasetxn\": {\"data\": \"" + cbhex + "\", \"txid\": \"" + cbid + "\"}").c_str());
    ASSERT_TRUE(decode(tmpl));
    EXPECT_EQ(hex(root()), hex(rev(from_hex(cbid))));
    EXPECT_EQ(txs_hex(), "01" + cbhex);  // no commitment: no witness
}

// A segwit server coinbase with a witness commitment, with and without
// "coinbase/append", sent without a witness or with one: the block's
// coinbase carries a witness, and leaf 0 is the txid of the coinbase as
// sent, whatever the server's "txid" says.
TEST_F(Gbt, SegwitServerCoinbase)
{
    // 6 bytes of prefix and 32 of hash make 38, the 0x26 written as the script length below. The
    // hash is made up, and it has to come back unchanged even when the coinbase script is
    // extended: the coinbase counts as zeros in the witness tree, so its own bytes do not affect
    // the commitment.
    const std::string commit = "6a24aa21a9ed" + std::string(64, 'c');
    const std::string legacy = std::string("01000000") + "01" + std::string(64, '0') + "ffffffff" + "03" + "aabbcc" +
                               "ffffffff" + "02" + "0100000000000000" + "03" + "515151" + "0000000000000000" +
                               "26" + commit + "00000000";
    // The server's own reserved value, not zero, goes out as it came.
    const std::string own_witness = "0120" + std::string(64, '7');
    // Cuts the text where with_reserved_witness does, but with a nonzero item, so a reserved value
    // overwritten with zeros would be noticed.
    const std::string witnessed = legacy.substr(0, 8) + "0001" + legacy.substr(8, legacy.size() - 16) + own_witness +
                                  legacy.substr(legacy.size() - 8);
    const char *stale_id = "00000000000000000000000000000000000000000000000000000000000000ab";
    // A transaction without witness data, so its txid and its witness hash are the same and one
    // digest serves for both members below.
    const bytes tx1 = from_hex("0100000001" + std::string(64, '1') + "00000000" "00" "ffffffff" "01"
                               "0100000000000000" "01" "51" "00000000");
    payout.signature = "sig";
    payout.script.clear();
    struct {
        const char *what;
        std::string data;
        bool append;
        std::string script;  // the coinbase script sent
        std::vector<bytes> witness;
    } cases[] = {
        {"as sent", legacy, false, "aabbcc", {bytes(32, 0)}},
        {"appended", legacy, true, "aabbcc" "04" "736967" "ee", {bytes(32, 0)}},
        {"with witness, as sent", witnessed, false, "aabbcc", {bytes(32, 0x77)}},
        {"with witness, appended", witnessed, true, "aabbcc" "04" "736967" "ee", {bytes(32, 0x77)}},
    };
    // Four combinations: sent with or without a witness, each with and without appending. An
    // appended script must not lose or replace a witness that was already there.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        std::string extra = ", \"rules\": [\"segwit\"], \"coinbaseaux\": {\"f\": \"ee\"}, \"coinbasetxn\": {\"data\": \"" +
                            tc.data + "\", \"txid\": \"" + stale_id + "\"}";
        if (tc.append)
            extra += ", \"mutable\": [\"coinbase/append\"]";
        base(extra.c_str());
        json_object_del(tmpl, "coinbasevalue");
        set("transactions", json_pack("[{s:s, s:s, s:s}]", "data", hex(tx1).c_str(), "txid",
                                      hex(rev(sha256d_ref(tx1))).c_str(), "hash", hex(rev(sha256d_ref(tx1))).c_str()));
        ASSERT_TRUE(decode(tmpl));
        bytes b = txs();
        parsed_tx cb = coinbase();
        ASSERT_TRUE(cb.ok);
        EXPECT_EQ(b[0], 2);
        EXPECT_EQ(hex(cb.script), tc.script);
        EXPECT_TRUE(cb.has_witness);
        EXPECT_EQ(cb.witness, tc.witness);
        ASSERT_EQ(cb.outputs.size(), 2u);
        EXPECT_EQ(hex(cb.outputs[1].second), commit);
        // cb.size includes the witness, so this offset lands right behind the coinbase in both
        // forms.
        EXPECT_EQ(hex(bytes(b.begin() + 1 + static_cast<long>(cb.size), b.end())), hex(tx1));
        // Appending changes the script and with it the id, so leaf 0 is then hashed afresh from
        // the form without witness. When the coinbase goes out with its script untouched, the leaf
        // is the "txid" given in the template, here a made-up one.
        bytes leaf0 = tc.append ? sha256d_ref(cb.legacy) : rev(from_hex(stale_id));
        EXPECT_EQ(hex(root()), hex(merkle_ref({leaf0, sha256d_ref(tx1)})));
    }
}

// The long-poll members come back as they are; starting the poll (only
// when wanted, once, at the template's URI or else the server's URL) is
// the caller's.
TEST_F(Gbt, LongPollMembers)
{
    // The two members are judged separately: a URI is returned even when the id is missing or not
    // a string. The first case holds an escaped quote, which must come back decoded.
    const struct {
        const char *extra;
        std::optional<std::string> id, uri;
    } cases[] = {
        {", \"longpollid\": \"abc\\\"1\", \"longpolluri\": \"/lp\"", "abc\"1", "/lp"},
        {", \"longpollid\": \"def\", \"longpolluri\": \"/other\"", "def", "/other"},
        {", \"longpollid\": \"ghi\"", "ghi", std::nullopt},         // the caller's URL then
        {", \"longpollid\": 5", std::nullopt, std::nullopt},         // not a string: no long polling
        {", \"longpollid\": 5, \"longpolluri\": \"/lp\"", std::nullopt, "/lp"},
        {", \"longpolluri\": 7", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.extra);
        base(tc.extra);
        ASSERT_TRUE(decode(tmpl));
        EXPECT_EQ(r.longpoll_id, tc.id);
        EXPECT_EQ(r.longpoll_uri, tc.uri);
    }
    // A refused template offers no long poll.
    base(", \"longpollid\": \"abc\"");
    // Removing a required member makes the template fail although its "longpollid" is valid.
    json_object_del(tmpl, "target");
    log_capture log;
    EXPECT_FALSE(decode(tmpl));
    EXPECT_EQ(r.kind, work::TemplateResult::Kind::failed);
    EXPECT_FALSE(r.longpoll_id);
}

// "submitold" is true only as JSON true, and is told whatever the
// template's fate: the long-poll reply's verdict on old shares holds even
// when its template is refused.
TEST_F(Gbt, SubmitOld)
{
    const struct {
        const char *extra;
        bool submit_old;
    } cases[] = {
        {", \"submitold\": true", true},   {", \"submitold\": false", false}, {", \"submitold\": 1", false},
        {", \"submitold\": \"true\"", false}, {"", false},
    };
    // Each case goes through all three outcomes, work, failed and unusable, and expects the same
    // flag every time.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.extra);
        base(tc.extra);
        ASSERT_TRUE(decode(tmpl));
        EXPECT_EQ(r.submit_old, tc.submit_old);
        json_object_del(tmpl, "height");
        log_capture log;
        EXPECT_FALSE(decode(tmpl));
        EXPECT_EQ(r.submit_old, tc.submit_old);
        payout.script.clear();
        // The height was removed above, and a template without it would fail before the payout is
        // looked at, so a fresh one is built.
        base(tc.extra);
        EXPECT_FALSE(decode(tmpl));
        EXPECT_EQ(r.kind, work::TemplateResult::Kind::unusable);
        EXPECT_EQ(r.submit_old, tc.submit_old);
        // The next case starts with a decode that must give work, so the payout has to be put
        // back.
        payout.script = work::address_to_script(payout_addr).value_or(bytes{});
    }
}

TEST_F(Gbt, WorkId)
{
    base(", \"workid\": \"w-1\"");
    ASSERT_TRUE(decode(tmpl));
    EXPECT_EQ(share().workid, "w-1");
}

// Without a payout address and without "coinbasetxn" the template is
// unusable, with nothing logged here: the caller logs "No payout address
// provided, switching to getwork" when it falls back, else "No payout
// address provided".
TEST_F(Gbt, NoPayoutAddress)
{
    payout.script.clear();
    base();
    log_capture log;
    EXPECT_FALSE(decode(tmpl));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(r.kind, work::TemplateResult::Kind::unusable);
    EXPECT_EQ(r.reason, "No payout address provided");
    EXPECT_STREQ(work::no_payout_reason, "No payout address provided");
    // The height is filled in even though there is no work. It is read from r because decode()
    // does not copy an unusable result into w.
    EXPECT_EQ(r.work.height, 500);
    EXPECT_TRUE(r.work.empty());
    EXPECT_TRUE(std::holds_alternative<work::GetworkShare>(r.work.submit));  // no block to submit

    // The fields before the coinbase are still checked first.
    json_object_del(tmpl, "curtime");
    // A second capture keeps this part's lines apart from the log that was checked to be empty
    // above.
    log_capture log2;
    EXPECT_FALSE(decode(tmpl));
    EXPECT_EQ(r.kind, work::TemplateResult::Kind::failed);
    EXPECT_EQ(log2.lines_with("JSON invalid curtime"), 1);
}

// One fault in an otherwise valid template, so the expected lines can be tied to a single check.
struct error_case {
    const char *what;
    const char *key;     // member to change
    // Raw JSON text. An empty JSON string is written with its quotes, since a truly empty value
    // means removal.
    std::string value;   // its JSON value, or "" to remove it
    std::vector<std::string> lines;  // expected error lines, in order
    // More template text for base(), used to switch on segwit where the check depends on it.
    const char *extra = "";
};

TEST_F(Gbt, TemplateErrors)
{
    // A well-formed 32-byte hash in hex. Cases add two digits to make it too long or drop two to
    // make it too short.
    const std::string h32(64, '1');
    // Lengths sit next to the limits: a coinbase of 118 digits is 59 bytes and is refused for its
    // size, while the 120-digit ones, 60 bytes, get as far as the txid check. A hash that is too
    // short logs a line from the hex conversion before the line naming the member; one that is too
    // long logs just the latter.
    const error_case cases[] = {
        {"height missing", "height", "", {"JSON invalid height"}},
        {"height a string", "height", "\"5\"", {"JSON invalid height"}},
        {"height a real", "height", "5.0", {"JSON invalid height"}},
        {"height negative", "height", "-1", {"JSON invalid height"}},
        {"height beyond 32 bits", "height", "4294967296", {"JSON invalid height"}},
        {"version missing", "version", "", {"JSON invalid version"}},
        {"version a real", "version", "2147483648.0", {"JSON invalid version"}},
        {"prev missing", "previousblockhash", "",
         {"JSON key 'previousblockhash' not found", "JSON invalid previousblockhash"}},
        {"prev null", "previousblockhash", "null",
         {"JSON key 'previousblockhash' is not a string", "JSON invalid previousblockhash"}},
        {"prev bad hex", "previousblockhash", "\"zz\"", {"JSON invalid previousblockhash"}},
        {"prev too long", "previousblockhash", ("\"" + h32 + "11\""), {"JSON invalid previousblockhash"}},
        {"prev short", "previousblockhash", ("\"" + h32.substr(2) + "\""),
         {"hex2bin str too short", "JSON invalid previousblockhash"}},
        {"prev empty", "previousblockhash", "\"\"", {"hex2bin str too short", "JSON invalid previousblockhash"}},
        {"curtime missing", "curtime", "", {"JSON invalid curtime"}},
        {"bits missing", "bits", "", {"JSON key 'bits' not found", "JSON invalid bits"}},
        {"bits a number", "bits", "545259519", {"JSON key 'bits' is not a string", "JSON invalid bits"}},
        {"bits too long", "bits", "\"207fffff00\"", {"JSON invalid bits"}},
        {"bits short", "bits", "\"7fffff\"", {"hex2bin str too short", "JSON invalid bits"}},
        {"transactions missing", "transactions", "", {"JSON invalid transactions"}},
        {"transactions an object", "transactions", "{}", {"JSON invalid transactions"}},
        {"transaction without data", "transactions", "[{\"txid\": \"00\"}]", {"JSON invalid transactions"}},
        {"transaction data not hex", "transactions", "[{\"data\": \"0g\"}]", {"JSON invalid transactions"}},
        {"transaction data breaking out of its string", "transactions", "[{\"data\": \"00\\\"], \\\"x\\\": [\\\"\"}]",
         {"JSON invalid transactions"}},
        {"coinbasetxn without data", "coinbasetxn", "{}", {"JSON invalid coinbasetxn"}},
        {"coinbasetxn of 59 bytes", "coinbasetxn", ("{\"data\": \"" + std::string(118, '0') + "\"}"),
         {"JSON invalid coinbasetxn"}},
        {"coinbasetxn not hex", "coinbasetxn", ("{\"data\": \"" + std::string(126, '0') + "zz\"}"),
         {"JSON invalid coinbasetxn"}},
        {"coinbasevalue missing", "coinbasevalue", "", {"JSON invalid coinbasevalue"}},
        {"coinbasevalue a string", "coinbasevalue", "\"50\"", {"JSON invalid coinbasevalue"}},
        {"coinbasevalue out of range", "coinbasevalue", "1e300", {"JSON invalid coinbasevalue"}},
        {"segwit hash missing", "transactions", ("[{\"data\": \"00\", \"txid\": \"" + h32 + "\"}]"),
         {"JSON invalid transaction hash"}, ", \"rules\": [\"segwit\"]"},
        {"segwit txid missing", "transactions", ("[{\"data\": \"00\", \"hash\": \"" + h32 + "\"}]"),
         {"JSON invalid transaction txid"}, ", \"rules\": [\"segwit\"]"},
        {"segwit txid bad", "transactions", ("[{\"data\": \"00\", \"hash\": \"" + h32 + "\", \"txid\": 1}]"),
         {"JSON invalid transaction txid"}, ", \"rules\": [\"segwit\"]"},
        {"segwit txid short", "transactions",
         ("[{\"data\": \"00\", \"hash\": \"" + h32 + "\", \"txid\": \"" + h32.substr(2) + "\"}]"),
         {"hex2bin str too short", "JSON invalid transaction txid"}, ", \"rules\": [\"segwit\"]"},
        {"segwit hash short", "transactions",
         ("[{\"data\": \"00\", \"hash\": \"" + h32.substr(2) + "\", \"txid\": \"" + h32 + "\"}]"),
         {"hex2bin str too short", "JSON invalid transaction hash"}, ", \"rules\": [\"segwit\"]"},
        {"coinbase txid short", "coinbasetxn",
         ("{\"data\": \"" + std::string(120, '0') + "\", \"txid\": \"" + h32.substr(2) + "\"}"),
         {"hex2bin str too short", "JSON invalid coinbase txid"}, ", \"rules\": [\"segwit\"]"},
        {"coinbase txid missing", "coinbasetxn", ("{\"data\": \"" + std::string(120, '0') + "\"}"),
         {"JSON invalid coinbase txid"}, ", \"rules\": [\"!segwit\"]"},
        {"target missing", "target", "", {"JSON key 'target' not found", "JSON invalid target"}},
        {"target not a string", "target", "[]", {"JSON key 'target' is not a string", "JSON invalid target"}},
        {"target too long", "target", ("\"" + h32 + "00\""), {"JSON invalid target"}},
        {"target short", "target", "\"7fffff\"", {"hex2bin str too short", "JSON invalid target"}},
        {"workid a number", "workid", "7", {"JSON invalid workid"}},
        {"mweb a number", "mweb", "1", {"JSON invalid mweb"}},
        {"mweb null", "mweb", "null", {"JSON invalid mweb"}},
        {"mweb of odd length", "mweb", "\"0a0\"", {"JSON invalid mweb"}},
        {"mweb not hex", "mweb", "\"0g\"", {"JSON invalid mweb"}},
        {"mweb breaking out of its string", "mweb", "\"00\\\"], \\\"x\\\": [\\\"\"", {"JSON invalid mweb"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        base(tc.extra);
        if (!tc.value.empty()) {
            json_error_t err;
            // Without this flag jansson accepts just an object or an array at the top level, and
            // values such as null, 5.0 or a bare string would not load.
            json_t *v = json_loads(tc.value.c_str(), JSON_DECODE_ANY, &err);
            ASSERT_NE(v, nullptr) << err.text;
            set(tc.key, v);
        } else {
            json_object_del(tmpl, tc.key);
        }
        log_capture log;
        EXPECT_FALSE(decode(tmpl));
        const std::string &text = log.text();
        size_t pos = 0;
        for (const auto &line : tc.lines) {
            // The "] " in front and the newline behind pin the whole message, so a longer line
            // that merely contains it does not match. Starting at pos enforces the order of the
            // lines.
            size_t at = text.find("] " + line + "\n", pos);
            EXPECT_NE(at, std::string::npos) << "missing \"" << line << "\" in:\n" << text;
            // Keeps pos usable after a miss, so that the remaining lines are still searched for
            // and reported.
            if (at != std::string::npos)
                pos = at;
        }
        // The final line must appear exactly once, so the same refusal is not logged twice on its
        // way out.
        EXPECT_EQ(lines_with(log, tc.lines.back()), 1) << text;
        // Refused: no work comes back (the caller keeps what it had).
        EXPECT_EQ(r.kind, work::TemplateResult::Kind::failed);
        EXPECT_TRUE(r.work.empty());
        EXPECT_TRUE(std::holds_alternative<work::GetworkShare>(r.work.submit));
    }
}

}  // namespace
