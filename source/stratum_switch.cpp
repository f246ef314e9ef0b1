/*
 * Judges the schemes alone, never host or port: TLS Stratum is followed from any server, plain
 * Stratum unless server_url is https, the rest ignored.
 */
#include "source/stratum_switch.h"

#include "source/text.h"

namespace source {

StratumSwitch judge_stratum_switch(std::string_view server_url, std::string_view value)
{
    if (starts_with_nocase(value, "stratum+tcps://"))
        return StratumSwitch::follow;
    if (!starts_with_nocase(value, "stratum+tcp://"))
        return StratumSwitch::ignore;
    return starts_with_nocase(server_url, "https://") ? StratumSwitch::refuse_plain : StratumSwitch::follow;
}

}  // namespace source
