// Work construction from getblocktemplate results: the coinbase paying
// pk_script, the merkle root, the header words, the target and the hex
// text of the block's transactions for submitblock.
//
// Runs on the work I/O thread, or on the long-poll thread with
// g_work_lock held; lp_id is replaced under lp_id_lock only.
#include "rpc/gbt.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "hash/sha256.h"
#include "rpc/getwork.h"
#include "rpc/longpoll.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/thread_queue.h"

namespace {

constexpr size_t max_script = 100;  // consensus limit of a coinbase script

uint32_t swab32(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le32(const unsigned char *p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A JSON integer that fits a signed 32-bit value (larger literals of HTTP
// replies arrive as reals and are refused the same way).
bool get_int32(const json_t *obj, const char *key, int *out)
{
    const json_t *v = json_object_get(obj, key);
    if (!json_is_integer(v))
        return false;
    json_int_t i = json_integer_value(v);
    if (i < INT32_MIN || i > INT32_MAX)
        return false;
    *out = static_cast<int>(i);
    return true;
}

// Reads a 32-byte hex member into out in internal byte order (reversed
// from the display order of the text).
bool get_hash_rev(const json_t *obj, const char *key, unsigned char *out)
{
    const char *s = json_string_value(json_object_get(obj, key));
    if (!s || !hex2bin_exact(out, s, 32))
        return false;
    memrev(out, 32);
    return true;
}

// Reduces count leaves of 32 bytes (room for count + 1) to their merkle
// root, left in entry 0. An odd level pairs its last entry with itself.
void merkle_reduce(unsigned char (*tree)[32], size_t count)
{
    while (count > 1) {
        if (count % 2) {
            memcpy(tree[count], tree[count - 1], 32);
            count++;
        }
        for (size_t k = 0; k < count / 2; k++)
            sha256d(tree[k], tree[2 * k], 64);
        count /= 2;
    }
}

// Writes the script push of the block height; returns its length.
size_t height_push(unsigned char *p, int h)
{
    if (h == 0) {
        p[0] = 0x00;
        return 1;
    }
    if (h <= 16) {
        p[0] = static_cast<unsigned char>(0x50 + h);  // OP_1 .. OP_16
        p[1] = 0x00;  // a script is at least 2 bytes long
        return 2;
    }
    size_t n = 0;
    for (uint32_t v = static_cast<uint32_t>(h); v; v >>= 8)
        p[1 + n++] = static_cast<unsigned char>(v);
    if (p[n] & 0x80)
        p[1 + n++] = 0x00;  // keep the number positive
    p[0] = static_cast<unsigned char>(n);
    return n + 1;
}

// Reads a compact size at *p (before end), moving *p past it.
bool read_compact(const unsigned char **p, const unsigned char *end, uint64_t *n)
{
    if (*p >= end)
        return false;
    unsigned char first = *(*p)++;
    int len = first == 0xfd ? 2 : first == 0xfe ? 4 : first == 0xff ? 8 : 0;
    if (len == 0) {
        *n = first;
        return true;
    }
    if (end - *p < len)
        return false;
    *n = 0;
    for (int i = 0; i < len; i++)
        *n |= uint64_t((*p)[i]) << (8 * i);
    *p += len;
    return true;
}

bool skip(const unsigned char **p, const unsigned char *end, uint64_t n)
{
    if (n > static_cast<uint64_t>(end - *p))
        return false;
    *p += n;
    return true;
}

// The parts of a server coinbase that decide its serialisation.
struct tx_shape {
    bool witness = false;     // sent with marker and flag (BIP 144)
    size_t wit_start = 0;     // its witness section, when sent with one
    size_t wit_end = 0;
    bool commitment = false;  // an output carries a witness commitment
};

// False when b is not exactly one transaction.
bool tx_shape_of(const unsigned char *b, size_t size, tx_shape *t)
{
    static const unsigned char commit_head[6] = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    const unsigned char *p = b, *end = b + size;
    uint64_t nin, nout, n;
    if (!skip(&p, end, 4))
        return false;
    if (end - p >= 2 && p[0] == 0 && p[1] == 1) {
        t->witness = true;
        p += 2;
    }
    if (!read_compact(&p, end, &nin) || nin == 0)
        return false;
    for (uint64_t i = 0; i < nin; i++) {
        if (!skip(&p, end, 36) || !read_compact(&p, end, &n) || !skip(&p, end, n) || !skip(&p, end, 4))
            return false;
    }
    if (!read_compact(&p, end, &nout))
        return false;
    for (uint64_t i = 0; i < nout; i++) {
        if (!skip(&p, end, 8) || !read_compact(&p, end, &n))
            return false;
        if (n >= 38 && static_cast<uint64_t>(end - p) >= 6 && !memcmp(p, commit_head, 6))
            t->commitment = true;
        if (!skip(&p, end, n))
            return false;
    }
    if (t->witness) {
        t->wit_start = static_cast<size_t>(p - b);
        for (uint64_t i = 0; i < nin; i++) {
            uint64_t items;
            if (!read_compact(&p, end, &items))
                return false;
            for (uint64_t k = 0; k < items; k++) {
                if (!read_compact(&p, end, &n) || !skip(&p, end, n))
                    return false;
            }
        }
        t->wit_end = static_cast<size_t>(p - b);
    }
    return end - p == 4;
}

// The coinbase witness of a block with a witness commitment: one item,
// the 32-byte reserved value, all zero (BIP 141).
const unsigned char reserved_witness[34] = {0x01, 0x20};

void put_le64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Starts long polling from the template's "longpollid" and "longpolluri".
void template_longpoll(const json_t *val)
{
    const char *id = json_string_value(json_object_get(val, "longpollid"));
    if (!id || !want_longpoll)
        return;
    char *copy = strdup(id);
    if (!copy)
        return;
    pthread_mutex_lock(&lp_id_lock);
    free(lp_id);
    lp_id = copy;
    pthread_mutex_unlock(&lp_id_lock);

    if (have_longpoll)
        return;
    const char *uri = json_string_value(json_object_get(val, "longpolluri"));
    char *loc = strdup(uri ? uri : rpc_url ? rpc_url : "");
    if (!loc)
        return;
    bool pushed = false;
    if (!have_longpoll.exchange(true) && thr_info && longpoll_thr_id >= 0 && thr_info[longpoll_thr_id].queue)
        pushed = tq_push(thr_info[longpoll_thr_id].queue, loc);
    if (!pushed)
        free(loc);
}

}  // namespace

int varint_encode(unsigned char *dest, uint64_t n)
{
    int len;
    if (n <= 252) {
        dest[0] = static_cast<unsigned char>(n);
        return 1;
    }
    if (n <= 0xffff) {
        dest[0] = 0xfd;
        len = 2;
    } else if (n <= 0xffffffffULL) {
        dest[0] = 0xfe;
        len = 4;
    } else {
        dest[0] = 0xff;
        len = 8;
    }
    for (int i = 0; i < len; i++)
        dest[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    return len + 1;
}

bool gbt_work_decode(const json_t *val, work *w)
{
    bool segwit = false, coinbase_append = false, submit_coinbase = false;

    // 1, 2: rules and mutable entries.
    const json_t *arr = json_object_get(val, "rules");
    if (json_is_array(arr)) {
        size_t i;
        const json_t *e;
        json_array_foreach(arr, i, e) {
            const char *s = json_string_value(e);
            if (s && (!strcmp(s, "segwit") || !strcmp(s, "!segwit")))
                segwit = true;
        }
    }
    arr = json_object_get(val, "mutable");
    if (json_is_array(arr)) {
        size_t i;
        const json_t *e;
        json_array_foreach(arr, i, e) {
            const char *s = json_string_value(e);
            if (!s)
                continue;
            if (!strcmp(s, "coinbase/append"))
                coinbase_append = true;
            else if (!strcmp(s, "submit/coinbase"))
                submit_coinbase = true;
        }
    }

    // 3 .. 7: header members.
    int height;
    if (!get_int32(val, "height", &height) || height < 0) {
        applog(LOG_ERR, "JSON invalid height");
        return false;
    }
    w->height = height;

    int version, curtime;
    if (!get_int32(val, "version", &version)) {
        applog(LOG_ERR, "JSON invalid version");
        return false;
    }
    unsigned char prevhash[32];
    if (!jobj_binary(val, "previousblockhash", prevhash, sizeof(prevhash))) {
        applog(LOG_ERR, "JSON invalid previousblockhash");
        return false;
    }
    if (!get_int32(val, "curtime", &curtime)) {
        applog(LOG_ERR, "JSON invalid curtime");
        return false;
    }
    unsigned char bits[4];
    if (!jobj_binary(val, "bits", bits, sizeof(bits))) {
        applog(LOG_ERR, "JSON invalid bits");
        return false;
    }

    // 8: the other transactions. Their texts go into the submission as
    // they are, so only plain hex is taken.
    const json_t *txa = json_object_get(val, "transactions");
    if (!json_is_array(txa)) {
        applog(LOG_ERR, "JSON invalid transactions");
        return false;
    }
    size_t n = json_array_size(txa);
    size_t tx_size = 0;
    for (size_t i = 0; i < n; i++) {
        const char *d = json_string_value(json_object_get(json_array_get(txa, i), "data"));
        if (!d || !is_hex_text(d)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return false;
        }
        tx_size += strlen(d) / 2;
    }

    // 9: the coinbase, from the server or built here.
    // cbtx holds the coinbase without witness (its txid is the hash of
    // that); cbwit its witness section, empty when it goes out without one.
    std::vector<unsigned char> cbtx, cbwit;
    size_t cbtx_size;
    bool cb_changed = false;
    const json_t *cbtxn = json_object_get(val, "coinbasetxn");
    if (cbtxn) {
        const char *d = json_string_value(json_object_get(cbtxn, "data"));
        size_t len = d ? strlen(d) / 2 : 0;
        if (!d || len < 60) {
            applog(LOG_ERR, "JSON invalid coinbasetxn");
            return false;
        }
        cbtx.resize(len + max_script);
        if (!hex2bin(cbtx.data(), d, len)) {
            applog(LOG_ERR, "JSON invalid coinbasetxn");
            return false;
        }
        tx_shape shape;
        if (segwit && tx_shape_of(cbtx.data(), len, &shape)) {
            if (shape.witness) {
                // Kept aside, so that the script is where the extra
                // bytes go and the txid can be taken.
                cbwit.assign(cbtx.begin() + static_cast<long>(shape.wit_start),
                             cbtx.begin() + static_cast<long>(shape.wit_end));
                cbtx.erase(cbtx.begin() + static_cast<long>(shape.wit_start),
                           cbtx.begin() + static_cast<long>(shape.wit_end));
                cbtx.erase(cbtx.begin() + 4, cbtx.begin() + 6);
                len -= cbwit.size() + 2;
                cbtx.resize(len + max_script);
            } else if (shape.commitment) {
                cbwit.assign(reserved_witness, reserved_witness + sizeof(reserved_witness));
            }
        }
        cbtx_size = len;
    } else {
        if (!pk_script_size) {
            if (allow_getwork) {
                applog(LOG_INFO, "No payout address provided, switching to getwork");
                have_gbt = false;
            } else {
                applog(LOG_ERR, "No payout address provided");
            }
            return false;
        }
        const json_t *cbv = json_object_get(val, "coinbasevalue");
        int64_t cbvalue;
        if (json_is_integer(cbv)) {
            cbvalue = json_integer_value(cbv);
        } else if (json_is_real(cbv)) {
            double r = json_real_value(cbv);
            // Out of range of the value field: no usable payout.
            if (!(r > -9.2e18 && r < 9.2e18)) {
                applog(LOG_ERR, "JSON invalid coinbasevalue");
                return false;
            }
            cbvalue = static_cast<int64_t>(r);
        } else {
            applog(LOG_ERR, "JSON invalid coinbasevalue");
            return false;
        }

        cbtx.assign(256, 0);
        unsigned char *p = cbtx.data();
        p[0] = 1;  // version 1
        p[4] = 1;  // one input
        // previous output: 32 zero bytes, then index 0xffffffff
        memset(p + 37, 0xff, 4);
        size_t L = height_push(p + 42, height);
        p[41] = static_cast<unsigned char>(L);
        size_t off = 42 + L;
        memset(p + off, 0xff, 4);  // sequence
        off += 4;
        p[off++] = segwit ? 2 : 1;  // output count
        put_le64(p + off, static_cast<uint64_t>(cbvalue));
        off += 8;
        p[off++] = static_cast<unsigned char>(pk_script_size);
        memcpy(p + off, pk_script, static_cast<size_t>(pk_script_size));
        off += static_cast<size_t>(pk_script_size);
        if (segwit) {
            // The commitment to the witness root (BIP 141), with a
            // witness reserved value of 32 zero bytes.
            std::vector<unsigned char> wtree((n + 2) * 32, 0);
            auto *tree = reinterpret_cast<unsigned char (*)[32]>(wtree.data());
            for (size_t i = 0; i < n; i++) {
                if (!get_hash_rev(json_array_get(txa, i), "hash", tree[1 + i])) {
                    applog(LOG_ERR, "JSON invalid transaction hash");
                    return false;
                }
            }
            if (n >= 1)
                merkle_reduce(tree, n + 1);
            unsigned char buf[64] = {0};
            memcpy(buf, tree[0], 32);
            off += 8;  // value 0
            p[off++] = 0x26;
            p[off++] = 0x6a;  // OP_RETURN
            p[off++] = 0x24;
            p[off++] = 0xaa;
            p[off++] = 0x21;
            p[off++] = 0xa9;
            p[off++] = 0xed;
            sha256d(p + off, buf, 64);
            off += 32;
            cbwit.assign(reserved_witness, reserved_witness + sizeof(reserved_witness));
        }
        off += 4;  // lock time 0
        cbtx_size = off;
        coinbase_append = true;  // a coinbase built here always takes the extra bytes
    }

    if (coinbase_append) {
        unsigned char *p = cbtx.data();
        size_t L = p[41];

        // 10, 11: gather script_extra.
        unsigned char script_extra[max_script];
        size_t x = 0;
        size_t siglen = strlen(coinbase_sig);
        if (siglen) {
            if (L + siglen > max_script) {
                applog(LOG_WARNING, "Signature does not fit in coinbase, skipping");
            } else {
                memcpy(script_extra, coinbase_sig, siglen);
                x = siglen;
            }
        }
        const json_t *aux = json_object_get(val, "coinbaseaux");
        if (json_is_object(aux)) {
            const char *key;
            const json_t *v;
            json_object_foreach(const_cast<json_t *>(aux), key, v) {
                const char *s = json_string_value(v);
                size_t len = s ? strlen(s) / 2 : 0;
                unsigned char bytes[max_script];
                if (!s || len > max_script || !hex2bin(bytes, s, len)) {
                    applog(LOG_ERR, "JSON invalid coinbaseaux");
                    break;
                }
                if (L + x + len > max_script)
                    continue;
                memcpy(script_extra + x, bytes, len);
                x += len;
            }
        }

        // 12: push script_extra at the end of the script.
        if (x > 0) {
            // A server coinbase must hold its script where a single-input
            // transaction has it, or the bytes cannot be placed safely.
            if (42 + L + 4 > cbtx_size) {
                applog(LOG_ERR, "JSON invalid coinbasetxn");
                return false;
            }
            unsigned char prefix[2];
            size_t plen = 0;
            if (L + x < 76) {
                prefix[plen++] = static_cast<unsigned char>(x);
            } else if (L + x + 2 <= max_script) {
                prefix[plen++] = 0x4c;  // OP_PUSHDATA1
                prefix[plen++] = static_cast<unsigned char>(x);
            }
            size_t at = 42 + L;
            memmove(p + at + plen + x, p + at, cbtx_size - at);
            memcpy(p + at, prefix, plen);
            memcpy(p + at + plen, script_extra, x);
            p[41] = static_cast<unsigned char>(L + plen + x);
            cbtx_size += plen + x;
            cb_changed = true;
        }
    }

    // 13: the transaction part of the submission. A coinbase with a
    // witness goes out in the witness form: marker and flag after the
    // version, the witness before the lock time.
    std::string txs;
    {
        unsigned char vi[9];
        int vlen = varint_encode(vi, static_cast<uint64_t>(n) + 1);
        std::vector<unsigned char> cbser(cbtx.begin(), cbtx.begin() + static_cast<long>(cbtx_size));
        if (!cbwit.empty()) {
            static const unsigned char marker_flag[2] = {0x00, 0x01};
            cbser.insert(cbser.end() - 4, cbwit.begin(), cbwit.end());
            cbser.insert(cbser.begin() + 4, marker_flag, marker_flag + 2);
        }
        txs.reserve(2 * (static_cast<size_t>(vlen) + cbser.size()) + (submit_coinbase ? 0 : 2 * tx_size) + 1);
        std::vector<char> hex(2 * cbser.size() + 1);
        bin2hex(hex.data(), vi, static_cast<size_t>(vlen));
        txs += hex.data();
        bin2hex(hex.data(), cbser.data(), cbser.size());
        txs += hex.data();
        if (!submit_coinbase) {
            for (size_t i = 0; i < n; i++)
                txs += json_string_value(json_object_get(json_array_get(txa, i), "data"));
        }
    }

    // 14, 15: merkle leaves and root.
    std::vector<unsigned char> mtree((n + 2) * 32, 0);
    auto *tree = reinterpret_cast<unsigned char (*)[32]>(mtree.data());
    // The server's txid names its coinbase only as it was sent.
    if (segwit && cbtxn && !cb_changed) {
        if (!get_hash_rev(cbtxn, "txid", tree[0])) {
            applog(LOG_ERR, "JSON invalid coinbase txid");
            return false;
        }
    } else {
        sha256d(tree[0], cbtx.data(), static_cast<int>(cbtx_size));
    }
    std::vector<unsigned char> scratch(32768);
    for (size_t i = 0; i < n; i++) {
        const json_t *tx = json_array_get(txa, i);
        if (segwit) {
            if (!get_hash_rev(tx, "txid", tree[1 + i])) {
                applog(LOG_ERR, "JSON invalid transaction txid");
                return false;
            }
            continue;
        }
        const char *d = json_string_value(json_object_get(tx, "data"));
        size_t len = strlen(d) / 2;
        if (len > scratch.size())
            scratch.resize(2 * len);
        if (!hex2bin(scratch.data(), d, len)) {
            applog(LOG_ERR, "JSON invalid transactions");
            return false;
        }
        sha256d(tree[1 + i], scratch.data(), static_cast<int>(len));
    }
    if (n >= 1)
        merkle_reduce(tree, n + 1);

    // 17, 18: target (big-endian text) and workid, checked before the
    // record changes.
    unsigned char target[32];
    if (!jobj_binary(val, "target", target, sizeof(target))) {
        applog(LOG_ERR, "JSON invalid target");
        return false;
    }
    const json_t *wid = json_object_get(val, "workid");
    char *wid_copy = nullptr;
    if (wid) {
        const char *s = json_string_value(wid);
        wid_copy = s ? strdup(s) : nullptr;
        if (!wid_copy) {
            applog(LOG_ERR, "JSON invalid workid");
            return false;
        }
    }
    char *txs_copy = strdup(txs.c_str());
    if (!txs_copy) {
        free(wid_copy);
        applog(LOG_ERR, "out of memory");
        return false;
    }

    // From here on the template is taken: a refused one leaves the work
    // record as it was (but for the height), whatever record the caller
    // decodes into.
    free(w->txs_hex);
    w->txs_hex = txs_copy;
    if (wid) {
        free(w->workid);
        w->workid = wid_copy;
    }

    // 16: header words.
    w->data[0] = swab32(static_cast<uint32_t>(version));
    for (int i = 0; i < 8; i++)
        w->data[1 + i] = le32(prevhash + 4 * (7 - i));
    for (int i = 0; i < 8; i++)
        w->data[9 + i] = be32(tree[0] + 4 * i);
    w->data[17] = swab32(static_cast<uint32_t>(curtime));
    w->data[18] = le32(bits);
    w->data[19] = 0;
    w->data[20] = 0x80000000;
    for (int i = 21; i < 31; i++)
        w->data[i] = 0;
    w->data[31] = 0x00000280;

    for (int i = 0; i < 8; i++)
        w->target[7 - i] = be32(target + 4 * i);

    // 19: long polling.
    template_longpoll(val);
    return true;
}
