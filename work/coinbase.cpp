// The coinbase: taken from the server or built here, then the extra
// script bytes.
#include "work/coinbase.h"

#include <array>
#include <cstring>
#include <span>

#include "util/hex.h"
#include "util/log.h"
#include "work/digest.h"
#include "work/merkle.h"

namespace work::detail {

namespace {

constexpr size_t min_server_coinbase = 60;
constexpr size_t script_at = 42;  // the script of a one-input transaction

// The coinbase witness of a block with a witness commitment: one item,
// the 32-byte reserved value, all zero (BIP 141).
Bytes reserved_witness()
{
    Bytes w(34, 0);
    w[0] = 0x01;
    w[1] = 0x20;
    return w;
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

}  // namespace

std::optional<Coinbase> server_coinbase(const json_t *cbtxn, const Fields &f)
{
    const char *d = get_text(cbtxn, "data");
    const size_t len = d ? std::strlen(d) / 2 : 0;
    Coinbase cb;
    cb.tx.resize(len);
    if (!d || len < min_server_coinbase || !util::hex_decode(d, cb.tx)) {
        applog(LOG_ERR, "JSON invalid coinbasetxn");
        return std::nullopt;
    }
    if (!f.segwit)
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

}  // namespace work::detail
