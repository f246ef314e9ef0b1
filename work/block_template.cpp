// Work from getblocktemplate results, in the order a template is read:
// its fields (template_fields), the coinbase (coinbase), the transaction
// text for submitblock, the Merkle tree (merkle) and the header
// (block_header). Pure: the caller gets the long-poll members back and
// decides what to do with them.
#include "work/block_template.h"

#include <array>
#include <memory>

#include "util/hex.h"
#include "util/log.h"
#include "work/block_header.h"
#include "work/coinbase.h"
#include "work/getwork.h"
#include "work/merkle.h"
#include "work/template_fields.h"
#include "work/transaction.h"

namespace work {

using namespace detail;

namespace {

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

}  // namespace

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
        cb = server_coinbase(cbtxn, *f);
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
