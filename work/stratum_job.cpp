// Stratum jobs: the "mining.notify" parameters checked and laid out for
// the session, and work from a job (coinbase with the next extranonce2,
// Merkle root, header words, share target).
#include "work/stratum_job.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "hash/target.h"
#include "util/hex.h"
#include "util/log.h"
#include "util/printable.h"
#include "work/digest.h"

namespace work {

namespace {

// Decodes text, already checked to be hex of out's size.
void decode_checked(const char *text, std::span<unsigned char> out)
{
    // The result is dropped, so callers must first run util::is_hex_text on the same text for the
    // size of out.
    util::hex_decode(text, out);
}

}  // namespace

std::optional<StratumJob> parse_notify(const json_t *params, const StratumSessionIds &s, double difficulty)
{
    return parse_notify(params, s, difficulty, nullptr);
}

// Checks each hex text before decoding it, then builds the coinbase from coinb1 and coinb2 around
// the session's extranonces. Only the extranonce2 bytes are ever taken from previous.
std::optional<StratumJob> parse_notify(const json_t *params, const StratumSessionIds &s, double difficulty,
                                       const StratumJob *previous)
{
    // Jansson returns null for an index out of range or a value that is not a string, so a short
    // or mistyped params array ends in the null checks below.
    auto text = [&](size_t i) { return json_string_value(json_array_get(params, i)); };
    const char *job_id = text(0);
    const char *prevhash = text(1);
    const char *coinb1 = text(2);
    const char *coinb2 = text(3);
    const json_t *merkle_arr = json_array_get(params, 4);
    if (!json_is_array(merkle_arr))
        return std::nullopt;
    const char *version = text(5);
    const char *nbits = text(6);
    const char *ntime = text(7);
    // A missing ninth parameter counts as false.
    const bool clean = json_is_true(json_array_get(params, 8));

    if (!job_id || !prevhash || !coinb1 || !coinb2 || !version || !nbits || !ntime) {
        applog(LOG_ERR, "Stratum notify: invalid parameters");
        return std::nullopt;
    }
    // Checked before anything is decoded: a job with text that does not
    // decode would be mined with zeros in its place, and the pool would
    // reject every share of it.
    const char *bad = !util::is_hex_text(prevhash, 32) ? "prevhash"
                      : !util::is_hex_text(coinb1)     ? "coinb1"
                      : !util::is_hex_text(coinb2)     ? "coinb2"
                      : !util::is_hex_text(version, 4) ? "version"
                      : !util::is_hex_text(nbits, 4)   ? "nbits"
                      : !util::is_hex_text(ntime, 4)   ? "ntime"
                                                       : nullptr;
    if (bad) {
        applog(LOG_ERR, "Stratum notify: invalid parameters: %s does not decode, job %s refused", bad,
               util::printable(job_id).c_str());
        return std::nullopt;
    }

    StratumJob job;
    const size_t merkle_count = json_array_size(merkle_arr);
    if (merkle_count > size_t(INT_MAX)) {
        applog(LOG_ERR, "Stratum notify: invalid Merkle branch");
        return std::nullopt;
    }
    job.merkle_branch.resize(merkle_count);
    for (size_t i = 0; i < merkle_count; i++) {
        const char *h = json_string_value(json_array_get(merkle_arr, i));
        if (!h || !util::is_hex_text(h, 32)) {
            applog(LOG_ERR, "Stratum notify: invalid Merkle branch: it does not decode, job %s refused",
                   util::printable(job_id).c_str());
            return std::nullopt;
        }
        decode_checked(h, job.merkle_branch[i]);
    }

    job.job_id = job_id;
    const size_t coinb1_size = std::string_view(coinb1).size() / 2;
    const size_t coinb2_size = std::string_view(coinb2).size() / 2;
    const size_t xn1_size = s.extranonce1.size();
    const size_t xn2_size = s.extranonce2_size;
    // The zero fill is what starts extranonce2 at zero. With a 50-byte coinb1, a 4-byte
    // extranonce1 and a 4-byte extranonce2, the counter lies at bytes 54..57 and coinb2 starts at
    // byte 58.
    job.coinbase.assign(coinb1_size + xn1_size + xn2_size + coinb2_size, 0);
    decode_checked(coinb1, std::span(job.coinbase.data(), coinb1_size));
    std::copy(s.extranonce1.begin(), s.extranonce1.end(), job.coinbase.begin() + static_cast<long>(coinb1_size));
    job.extranonce2_offset = coinb1_size + xn1_size;
    // Repeated notifications of one job continue its extranonce2 counter,
    // as long as the counter still has the same width.
    if (previous && previous->job_id == job.job_id && previous->extranonce2_size == xn2_size &&
        previous->extranonce2_offset + xn2_size <= previous->coinbase.size()) {
        // job_to_work has already advanced these bytes past the last value it used, so they are
        // copied unchanged. The two offsets may differ, since the test above does not compare
        // them.
        auto from = previous->coinbase.begin() + static_cast<long>(previous->extranonce2_offset);
        std::copy(from, from + static_cast<long>(xn2_size),
                  job.coinbase.begin() + static_cast<long>(job.extranonce2_offset));
    }
    decode_checked(coinb2, std::span(job.coinbase.data() + job.extranonce2_offset + xn2_size, coinb2_size));

    decode_checked(prevhash, job.prev_hash);
    decode_checked(version, job.version);
    decode_checked(nbits, job.nbits);
    decode_checked(ntime, job.ntime);
    job.clean_jobs = clean;
    job.difficulty = difficulty;
    job.extranonce1 = s.extranonce1;
    job.extranonce2_size = xn2_size;
    return job;
}

// Compares the values themselves, not the session number.
bool job_fits_session(const StratumJob &job, const StratumSessionIds &s)
{
    return job.extranonce2_size == s.extranonce2_size && job.extranonce1 == s.extranonce1;
}

// Changes job: the share and the Merkle root both take the current extranonce2 before the counter
// moves on. Moving just one of them after the increment would make the share name a coinbase that
// was not hashed.
Work job_to_work(StratumJob &job, unsigned session, hash::Algo algo)
{
    const auto xn2_begin = job.coinbase.begin() + static_cast<long>(job.extranonce2_offset);
    const auto xn2_end = xn2_begin + static_cast<long>(job.extranonce2_size);
    StratumShare share;
    share.job_id = job.job_id;
    share.extranonce2.assign(xn2_begin, xn2_end);
    share.session = session;

    detail::Hash32 root = detail::sha256d(job.coinbase);
    // The running hash is the left node at each level; with an empty branch the coinbase hash
    // itself is the root.
    for (const auto &branch : job.merkle_branch)
        root = detail::sha256d_pair(root, branch);

    // Little-endian counter: consecutive renewals get consecutive values.
    for (auto it = xn2_begin; it != xn2_end && ++*it == 0; ++it)
        ;

    Work w;
    // le32 reverses each 4-byte group as sent: version text 20000000 gives the word 0x00000020,
    // whose bytes, most significant first, are the header's 00 00 00 20.
    w.data[0] = util::le32(job.version.data());
    for (int i = 0; i < 8; i++)
        w.data[1 + i] = util::le32(&job.prev_hash[4 * i]);
    // The digest is already in header byte order, so its words are read big-endian, unlike the
    // fields as sent.
    for (int i = 0; i < 8; i++)
        w.data[9 + i] = util::be32(&root[4 * i]);
    w.data[17] = util::le32(job.ntime.data());
    w.data[18] = util::le32(job.nbits.data());
    w.data[19] = 0;
    set_header_padding(w);

    // The swap undoes le32, so ntime prints as it was sent: 5f5e1000 is stored as 0x00105e5f and
    // logged as 5f5e1000.
    if (util::log_debug())
        applog_debug("DEBUG: job_id='%s' extranonce2=%s ntime=%08x", util::printable(share.job_id).c_str(),
                     util::hex(share.extranonce2).c_str(), __builtin_bswap32(w.data[17]));

    // For scrypt a job difficulty of 65536 becomes 1.0 here, which gives a larger, easier target.
    hash::diff_to_target(w.target, algo == hash::Algo::scrypt ? job.difficulty / 65536.0 : job.difficulty);
    w.submit = std::move(share);
    return w;
}

}  // namespace work
