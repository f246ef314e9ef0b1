// Server method lines as the Stratum thread receives them, on a session
// with an extranonce1 and extranonce2_size, then work made from the job as
// a miner would. The input after its first byte is up to eight lines, so
// that a "mining.set_extranonce" meets the job that brings its values in;
// a line that is no method goes where a reply goes. No connection exists,
// so replies and reconnections only exercise their failure paths.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "net/stratum_stream.h"
#include "source/stratum_session.h"
#include "util/json.h"
#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One session for the run: jobs built for one layout meet another.
    static net::StratumStream stream{net::ConnectionSettings{}};
    static source::StratumSession session(stream, {.redirect = source::StratumSession::Redirect::follow,
                                                    .stop = nullptr,
                                                    .pool = 0});
    static const bool once = [] {
        session.set_url("stratum+tcp://127.0.0.1:1");
        return true;
    }();
    (void)once;
    // The first byte picks the session layout and, by its top bit, the
    // algorithm.
    if (size < 1)
        return 0;
    static const char xn1_hex[] = "0102030405060708";
    const size_t xn1_size = data[0] % 9;
    const size_t xn2_size = 1 + (data[0] >> 4) % 8;
    if (!session.subscribe_reply("{\"result\":[[],\"" + std::string(xn1_hex, 2 * xn1_size) + "\"," +
                                     std::to_string(xn2_size) + "]}",
                                 source::StratumSession::RpcErrors::logged))
        abort();
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    for (int i = 0; i < 8 && !rest.empty(); i++) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (session.handle_method(line) == source::MethodResult::handled)
            continue;
        if (util::JsonPtr reply = util::json_parse(line))
            session.extension_reply(reply.get());
    }
    const source::JobWork next = session.next_work(data[0] & 0x80 ? hash::Algo::scrypt : hash::Algo::sha256d);
    if (next.kind == source::JobWork::Kind::work) {
        // Work is made only from a job laid out for the values in force,
        // and its share may go to the pool.
        const auto *share = std::get_if<work::StratumShare>(&next.work.submit);
        if (!share || share->extranonce2.size() != session.state().ids.extranonce2_size ||
            !session.in_session(*share) || next.work.data[20] != 0x80000000 || next.work.data[31] != 0x280)
            abort();
    }
    return 0;
}
