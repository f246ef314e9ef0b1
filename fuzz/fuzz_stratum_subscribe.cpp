// Subscription replies: the session data taken from one reply line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/stratum_stream.h"
#include "source/stratum_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static net::StratumStream stream{net::ConnectionSettings{}};
    static source::StratumSession session(stream, {.redirect = source::StratumSession::Redirect::follow,
                                                    .stop = nullptr,
                                                    .pool = 0});
    if (session.subscribe_reply(std::string(reinterpret_cast<const char *>(data), size),
                                source::StratumSession::RpcErrors::logged)) {
        const size_t n = session.state().ids.extranonce2_size;
        if (n < 1 || n > 100)
            abort();
    }
    return 0;
}
