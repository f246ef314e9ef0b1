// Which Stratum switches (X-Stratum) a server may ask for.
#include <gtest/gtest.h>

#include "source/stratum_switch.h"

namespace {

using source::StratumSwitch;

// Runs pairs of server URL and X-Stratum value through judge_stratum_switch. An https server may
// name stratum+tcps but not stratum+tcp, an http one either; values of another form are ignored
// rather than refused.
TEST(StratumSwitch, TlsIsNeverGivenUp)
{
    struct {
        const char *server, *value;
        StratumSwitch want;
    } cases[] = {
        {"http://pool:8332/", "stratum+tcp://pool:3333", StratumSwitch::follow},
        {"http://pool:8332/", "STRATUM+TCPS://pool:3334", StratumSwitch::follow},
        {"https://pool:8332/", "stratum+tcps://pool:3334", StratumSwitch::follow},
        {"HTTPS://pool:8332/", "stratum+tcp://pool:3333", StratumSwitch::refuse_plain},
        {"https://pool:8332/", "Stratum+Tcp://other:3333", StratumSwitch::refuse_plain},
        {"http://pool:8332/", "http://pool:3333", StratumSwitch::ignore},
        {"https://pool:8332/", "stratum+udp://pool:3333", StratumSwitch::ignore},
        {"http://pool:8332/", "stratum+tcp:/pool", StratumSwitch::ignore},
        {"https://pool:8332/", "", StratumSwitch::ignore},
        {"", "stratum+tcp://pool:3333", StratumSwitch::follow},
    };
    for (const auto &c : cases)
        EXPECT_EQ(source::judge_stratum_switch(c.server, c.value), c.want) << c.server << " + " << c.value;
}

}  // namespace
