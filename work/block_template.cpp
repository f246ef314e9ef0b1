// Work from getblocktemplate results, in the order a template is read:
// its fields, the coinbase (the server's "coinbasetxn" or one built here
// paying the payout script), the extra script bytes, the transaction text
// for submitblock, the Merkle tree and the header. Pure: the caller gets
// the long-poll members back and decides what to do with them.
#include "work/block_template.h"

#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include "util/hex.h"
#include "util/log.h"
#include "work/digest.h"
#include "work/getwork.h"

namespace work {

namespace {

using Bytes = std::vector<unsigned char>;
using detail::Hash32;

constexpr size_t max_script = 100;  // consensus limit of a coinbase script
constexpr size_t min_server_coinbase = 60;
constexpr size_t script_len_at = 41;  // the script length byte of a one-input transaction
constexpr size_t script_at = 42;

// ---------------------------------------------------------------------------
// Reading members

// A JSON integer that fits a signed 32-bit value (larger literals of HTTP
// replies arrive as reals and are refused the same way).
bool get_int32(const json_t *obj, const char *key, int &out)
{
    const json_t *v = json_object_get(obj, key);
    if (!json_is_integer(v))
        return false;
    json_int_t i = json_integer_value(v);
    if (i < INT32_MIN || i > INT32_MAX)
        return false;
    out = static_cast<int>(i);
    return true;
}

// The text of a string member; null when it is not one. The text ends at
// its first NUL, as the JSON library's C string does (and as before).
const char *get_text(const json_t *obj, const char *key)
{
    return json_string_value(json_object_get(obj, key));
}

// A 32-byte hex member in internal byte order (reversed from the display
// order of the text). A missing member fails without a line; a bad text
// logs the hex decoder's.
bool get_hash_rev(const json_t *obj, const char *key, Hash32 &out)
{
    const char *s = get_text(obj, key);
    if (!s || !util::hex_decode_exact(s, out))
        return false;
    util::reverse_bytes(out);
    return true;
}

// ---------------------------------------------------------------------------
// Template fields

struct Fields {
    bool segwit = false;           // "rules" holds "segwit" or "!segwit"
    bool coinbase_append = false;  // "mutable" holds "coinbase/append"
    bool submit_coinbase = false;  // "mutable" holds "submit/coinbase"
    int height = 0, version = 0, curtime = 0;
    std::array<unsigned char, 32> prevhash{};  // as the text spells it (display order)
    std::array<unsigned char, 4> bits{};       // likewise
    const json_t *txs = nullptr;               // every element has a hex "data"
    size_t tx_count = 0;
    size_t tx_bytes = 0;                       // their "data" sizes added up
    std::optional<std::string_view> mweb;      // "mweb": the MWEB block's hex, when the chain has one
};

bool array_has(const json_t *arr, const char *s)
{
    if (!json_is_array(arr))
        return false;
    size_t i;
    const json_t *e;
    json_array_foreach(arr, i, e) {
        const char *v = json_string_value(e);
        if (v && !std::strcmp(v, s))
            return true;
    }
    return false;
}

// Everything but the coinbase, checked in this order (the first failure
// is the one logged); nullopt after logging. height_out is set once read.
std::optional<Fields> read_fields(const json_t *val, int &height_out)
{
    Fields f;
    const json_t *rules = json_object_get(val, "rules");
    f.segwit = array_has(rules, "segwit") || array_has(rules, "!segwit");
    const json_t *mut = json_object_get(val, "mutable");
    f.coinbase_append = array_has(mut, "coinbase/append");
    f.submit_coinbase = array_has(mut, "submit/coinbase");

    if (!get_int32(val, "height", f.height) || f.height < 0) {
        applog(LOG_ERR, "JSON invalid height");
        return std::nullopt;
    }
    height_out = f.height;
    if (!get_int32(val, "version", f.version)) {
        applog(LOG_ERR, "JSON invalid version");
        return std::nullopt;
    }
    if (!hex_member(val, "previousblockhash", f.prevhash)) {
        applog(LOG_ERR, "JSON invalid previousblockhash");
        return std::nullopt;
    }
    if (!get_int32(val, "curtime", f.curtime)) {
        applog(LOG_ERR, "JSON invalid curtime");
        return std::nullopt;
    }
    if (!hex_member(val, "bits", f.bits)) {
        applog(LOG_ERR, "JSON invalid bits");
        return std::nullopt;
    }

    // The other transactions. Their texts go into the submission as they
    // are, so only plain hex is taken.
    f.txs = json_object_get(val, "transactions");
    if (!json_is_array(f.txs)) {
        applog(LOG_ERR, "JSON invalid transactions");
        return std::nullopt;
    }
    f.tx_count = json_array_size(f.txs);
    for (size_t i = 0; i < f.tx_count; i++) {
        const char *d = get_text(json_array_get(f.txs, i), "data");
        if (!d || !util::is_hex_text(d)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return std::nullopt;
        }
        f.tx_bytes += std::strlen(d) / 2;
    }
    // The MWEB block (Litecoin): it goes after the transactions as sent.
    if (const json_t *mweb = json_object_get(val, "mweb")) {
        std::string_view hex(json_string_value(mweb) ? json_string_value(mweb) : "", json_string_length(mweb));
        if (!json_is_string(mweb) || !util::is_hex_text(hex)) {
            applog(LOG_ERR, "JSON invalid mweb");
            return std::nullopt;
        }
        f.mweb = hex;
    }
    return f;
}

// ---------------------------------------------------------------------------
// Merkle trees

// Reduces the leaves to their Merkle root, left in leaves[0]. An odd
// level pairs its last entry with itself.
Hash32 merkle_root(std::vector<Hash32> &leaves)
{
    size_t count = leaves.size();
    leaves.reserve(count + 1);
    while (count > 1) {
        if (count % 2) {
            // Only the first level can fill the whole vector.
            if (leaves.size() == count)
                leaves.push_back(leaves[count - 1]);
            else
                leaves[count] = leaves[count - 1];
            count++;
        }
        for (size_t k = 0; k < count / 2; k++)
            leaves[k] = detail::sha256d_pair(leaves[2 * k], leaves[2 * k + 1]);
        count /= 2;
    }
    return leaves[0];
}

// ---------------------------------------------------------------------------
// Coinbase

struct Coinbase {
    Bytes tx;             // without witness: its hash is the txid
    Bytes witness;        // its witness section; empty: it goes out without one
    bool changed = false; // extra bytes were pushed into its script
};

// The coinbase witness of a block with a witness commitment: one item,
// the 32-byte reserved value, all zero (BIP 141).
Bytes reserved_witness()
{
    Bytes w(34, 0);
    w[0] = 0x01;
    w[1] = 0x20;
    return w;
}

constexpr unsigned char commitment_head[6] = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};  // OP_RETURN, push 36, tag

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

// The parts of a server coinbase that decide its serialisation.
struct TxShape {
    bool witness = false;     // sent with marker and flag (BIP 144)
    size_t wit_start = 0;     // its witness section, when sent with one
    size_t wit_end = 0;
    bool commitment = false;  // an output carries a witness commitment
};

// nullopt when b is not exactly one transaction.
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

// The server's "coinbasetxn". Under segwit a coinbase sent with its
// witness is kept apart from it, so that the script is where the extra
// bytes go and the txid can be taken; one sent without a witness but with
// a commitment gets the reserved value the block needs.
std::optional<Coinbase> server_coinbase(const json_t *cbtxn, bool segwit)
{
    const char *d = get_text(cbtxn, "data");
    const size_t len = d ? std::strlen(d) / 2 : 0;
    Coinbase cb;
    cb.tx.resize(len);
    if (!d || len < min_server_coinbase || !util::hex_decode(d, cb.tx)) {
        applog(LOG_ERR, "JSON invalid coinbasetxn");
        return std::nullopt;
    }
    if (!segwit)
        return cb;
    if (std::optional<TxShape> shape = tx_shape_of(cb.tx)) {
        if (shape->witness) {
            auto at = [&](size_t i) { return cb.tx.begin() + static_cast<long>(i); };
            cb.witness.assign(at(shape->wit_start), at(shape->wit_end));
            cb.tx.erase(at(shape->wit_start), at(shape->wit_end));
            cb.tx.erase(at(4), at(6));  // marker and flag
        } else if (shape->commitment) {
            cb.witness = reserved_witness();
        }
    }
    return cb;
}

// The script push of the block height (BIP 34).
Bytes height_push(int h)
{
    if (h == 0)
        return {0x00};
    if (h <= 16)
        return {static_cast<unsigned char>(0x50 + h), 0x00};  // OP_1 .. OP_16; a script is at least 2 bytes
    Bytes p{0};
    for (uint32_t v = static_cast<uint32_t>(h); v; v >>= 8)
        p.push_back(static_cast<unsigned char>(v));
    if (p.back() & 0x80)
        p.push_back(0x00);  // keep the number positive
    p[0] = static_cast<unsigned char>(p.size() - 1);
    return p;
}

// The payout value: an integer, or a real truncated toward zero.
std::optional<int64_t> coinbase_value(const json_t *val)
{
    const json_t *cbv = json_object_get(val, "coinbasevalue");
    if (json_is_integer(cbv))
        return json_integer_value(cbv);
    if (json_is_real(cbv)) {
        double r = json_real_value(cbv);
        // Out of range of the value field: no usable payout.
        if (r > -9.2e18 && r < 9.2e18)
            return static_cast<int64_t>(r);
    }
    applog(LOG_ERR, "JSON invalid coinbasevalue");
    return std::nullopt;
}

// The witness commitment (BIP 141): sha256d of the witness root and the
// all-zero reserved value. Leaf 0 (the coinbase) is zero, the others are
// the transactions' "hash" members.
std::optional<Hash32> witness_commitment(const Fields &f)
{
    std::vector<Hash32> tree(f.tx_count + 1, Hash32{});
    for (size_t i = 0; i < f.tx_count; i++) {
        if (!get_hash_rev(json_array_get(f.txs, i), "hash", tree[1 + i])) {
            applog(LOG_ERR, "JSON invalid transaction hash");
            return std::nullopt;
        }
    }
    return detail::sha256d_pair(merkle_root(tree), Hash32{});
}

void put_le(Bytes &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The coinbase built here: version 1, one input spending nothing with the
// height push as its script, the whole value to the payout script and,
// under segwit, the witness commitment output; lock time 0.
std::optional<Coinbase> built_coinbase(const json_t *val, const Fields &f, const Payout &payout)
{
    std::optional<int64_t> value = coinbase_value(val);
    if (!value)
        return std::nullopt;
    Coinbase cb;
    Bytes &t = cb.tx;
    put_le(t, 1, 4);           // version
    t.push_back(1);            // one input
    t.insert(t.end(), 32, 0);  // previous output: none
    put_le(t, 0xffffffff, 4);
    Bytes script = height_push(f.height);
    t.push_back(static_cast<unsigned char>(script.size()));
    t.insert(t.end(), script.begin(), script.end());
    put_le(t, 0xffffffff, 4);  // sequence
    t.push_back(f.segwit ? 2 : 1);
    put_le(t, static_cast<uint64_t>(*value), 8);
    varint_append(t, payout.script.size());
    t.insert(t.end(), payout.script.begin(), payout.script.end());
    if (f.segwit) {
        std::optional<Hash32> commitment = witness_commitment(f);
        if (!commitment)
            return std::nullopt;
        put_le(t, 0, 8);  // value 0
        t.push_back(sizeof(commitment_head) + 32);
        t.insert(t.end(), std::begin(commitment_head), std::end(commitment_head));
        t.insert(t.end(), commitment->begin(), commitment->end());
        cb.witness = reserved_witness();
    }
    put_le(t, 0, 4);  // lock time
    return cb;
}

// The extra script bytes: the signature, then the "coinbaseaux" values in
// the order the object holds them, as far as they fit beside a script of
// script_len bytes.
Bytes script_extra(const json_t *val, const Payout &payout, size_t script_len)
{
    Bytes extra;
    if (!payout.signature.empty()) {
        if (script_len + payout.signature.size() > max_script)
            applog(LOG_WARNING, "Signature does not fit in coinbase, skipping");
        else
            extra.assign(payout.signature.begin(), payout.signature.end());
    }
    const json_t *aux = json_object_get(val, "coinbaseaux");
    if (!json_is_object(aux))
        return extra;
    const char *key;
    const json_t *v;
    json_object_foreach(const_cast<json_t *>(aux), key, v) {
        const char *s = json_string_value(v);
        const size_t len = s ? std::strlen(s) / 2 : 0;
        std::array<unsigned char, max_script> bytes;
        if (!s || len > max_script || !util::hex_decode(s, std::span(bytes.data(), len))) {
            applog(LOG_ERR, "JSON invalid coinbaseaux");
            break;
        }
        if (script_len + extra.size() + len > max_script)
            continue;
        extra.insert(extra.end(), bytes.begin(), bytes.begin() + static_cast<long>(len));
    }
    return extra;
}

// Pushes extra at the end of the coinbase script. False (logged) when a
// server coinbase does not hold its script where a one-input transaction
// has it, so that the bytes cannot be placed safely.
bool push_script_extra(Coinbase &cb, const Bytes &extra)
{
    if (extra.empty())
        return true;
    const size_t L = cb.tx[script_len_at];
    const size_t x = extra.size();
    if (script_at + L + 4 > cb.tx.size()) {
        applog(LOG_ERR, "JSON invalid coinbasetxn");
        return false;
    }
    Bytes push;
    if (L + x < 76) {
        push.push_back(static_cast<unsigned char>(x));
    } else if (L + x + 2 <= max_script) {
        push.push_back(0x4c);  // OP_PUSHDATA1
        push.push_back(static_cast<unsigned char>(x));
    }  // else no room for an opcode: the bytes go in as they are
    push.insert(push.end(), extra.begin(), extra.end());
    cb.tx.insert(cb.tx.begin() + static_cast<long>(script_at + L), push.begin(), push.end());
    cb.tx[script_len_at] = static_cast<unsigned char>(L + push.size());
    cb.changed = true;
    return true;
}

// The transaction part of the submission: the count, the coinbase, the
// transactions' texts as received and, for a chain with MWEB, the byte 01
// and the MWEB block (neither under "submit/coinbase"). A coinbase with a
// witness goes out in the witness form: marker and flag after the
// version, the witness before the lock time.
std::string transactions_hex(const Coinbase &cb, const Fields &f)
{
    Bytes head;
    varint_append(head, uint64_t(f.tx_count) + 1);
    Bytes ser = cb.tx;
    if (!cb.witness.empty()) {
        ser.insert(ser.end() - 4, cb.witness.begin(), cb.witness.end());
        const unsigned char marker_flag[2] = {0x00, 0x01};
        ser.insert(ser.begin() + 4, marker_flag, marker_flag + 2);
    }
    std::string txs;
    const size_t mweb_hex = f.mweb ? 2 + f.mweb->size() : 0;
    txs.reserve(2 * (head.size() + ser.size()) + (f.submit_coinbase ? 0 : 2 * f.tx_bytes + mweb_hex));
    txs += util::hex(head);
    txs += util::hex(ser);
    if (!f.submit_coinbase) {
        for (size_t i = 0; i < f.tx_count; i++)
            txs += get_text(json_array_get(f.txs, i), "data");
        if (f.mweb) {
            txs += "01";
            txs += *f.mweb;
        }
    }
    return txs;
}

// The Merkle leaves. Under segwit they are the template's txids (the
// server's coinbase txid names its coinbase only as it was sent); without,
// every transaction is hashed from its data.
std::optional<std::vector<Hash32>> merkle_leaves(const Fields &f, const Coinbase &cb, const json_t *cbtxn)
{
    std::vector<Hash32> leaves(f.tx_count + 1);
    if (f.segwit && cbtxn && !cb.changed) {
        if (!get_hash_rev(cbtxn, "txid", leaves[0])) {
            applog(LOG_ERR, "JSON invalid coinbase txid");
            return std::nullopt;
        }
    } else {
        leaves[0] = detail::sha256d(cb.tx);
    }
    Bytes scratch;
    for (size_t i = 0; i < f.tx_count; i++) {
        const json_t *tx = json_array_get(f.txs, i);
        if (f.segwit) {
            if (!get_hash_rev(tx, "txid", leaves[1 + i])) {
                applog(LOG_ERR, "JSON invalid transaction txid");
                return std::nullopt;
            }
            continue;
        }
        const char *d = get_text(tx, "data");
        scratch.resize(std::strlen(d) / 2);
        if (!util::hex_decode(d, scratch)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return std::nullopt;
        }
        leaves[1 + i] = detail::sha256d(scratch);
    }
    return leaves;
}

// ---------------------------------------------------------------------------
// Header

// The 80-byte header as Work's words: version and time byte-swapped (they
// are little-endian in the header), the previous hash reversed from its
// display text, the Merkle root as it is hashed, bits as sent reversed.
void set_header(Work &w, const Fields &f, const Hash32 &root)
{
    w.data[0] = __builtin_bswap32(static_cast<uint32_t>(f.version));
    for (int i = 0; i < 8; i++)
        w.data[1 + i] = util::le32(&f.prevhash[4 * (7 - i)]);
    for (int i = 0; i < 8; i++)
        w.data[9 + i] = util::be32(&root[4 * i]);
    w.data[17] = __builtin_bswap32(static_cast<uint32_t>(f.curtime));
    w.data[18] = util::le32(f.bits.data());
    w.data[19] = 0;
    set_header_padding(w);
}

}  // namespace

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
    put_le(out, n, len);
}

TemplateResult decode_template(const json_t *val, const Payout &payout)
{
    TemplateResult r;
    r.kind = TemplateResult::Kind::failed;
    r.submit_old = json_is_true(json_object_get(val, "submitold"));

    std::optional<Fields> f = read_fields(val, r.work.height);
    if (!f)
        return r;

    // The coinbase, from the server or built here; a coinbase built here
    // always takes the extra bytes.
    const json_t *cbtxn = json_object_get(val, "coinbasetxn");
    std::optional<Coinbase> cb;
    bool append = f->coinbase_append;
    if (cbtxn) {
        cb = server_coinbase(cbtxn, f->segwit);
    } else if (payout.script.empty()) {
        r.kind = TemplateResult::Kind::unusable;
        r.reason = no_payout_reason;
        return r;
    } else {
        cb = built_coinbase(val, *f, payout);
        append = true;
    }
    if (!cb)
        return r;
    if (append && !push_script_extra(*cb, script_extra(val, payout, cb->tx[script_len_at])))
        return r;

    std::string txs = transactions_hex(*cb, *f);
    std::optional<std::vector<Hash32>> leaves = merkle_leaves(*f, *cb, cbtxn);
    if (!leaves)
        return r;
    const Hash32 root = merkle_root(*leaves);

    // Target (a big-endian text) and workid.
    std::array<unsigned char, 32> target;
    if (!hex_member(val, "target", target)) {
        applog(LOG_ERR, "JSON invalid target");
        return r;
    }
    BlockShare share;
    if (const json_t *wid = json_object_get(val, "workid")) {
        if (!json_is_string(wid)) {
            applog(LOG_ERR, "JSON invalid workid");
            return r;
        }
        share.workid = json_string_value(wid);
    }
    share.txs_hex = std::make_shared<const std::string>(std::move(txs));

    set_header(r.work, *f, root);
    for (int i = 0; i < 8; i++)
        r.work.target[7 - i] = util::be32(&target[4 * i]);
    r.work.submit = std::move(share);

    if (const char *id = get_text(val, "longpollid"))
        r.longpoll_id = id;
    if (const char *uri = get_text(val, "longpolluri"))
        r.longpoll_uri = uri;
    r.kind = TemplateResult::Kind::work;
    return r;
}

}  // namespace work
