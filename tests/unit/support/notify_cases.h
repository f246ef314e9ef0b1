// The checks of "mining.notify" parameters, one table for the decoder's
// tests (work) and the session's (source), which each add the cases only
// their level sees. Plain text: no product header.
#pragma once

#include <string>
#include <vector>

namespace notify_cases {

inline const std::string PREV = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string HASH = std::string(64, 'a');

// The params array of a notification (JSON text of its members).
inline std::string params(const std::string &id, const std::string &prev, const std::string &coinb1,
                          const std::string &coinb2, const std::string &branch, const std::string &version,
                          const std::string &rest = ",\"207fffff\",\"504e86ed\",false")
{
    return "[\"" + id + "\",\"" + prev + "\",\"" + coinb1 + "\",\"" + coinb2 + "\"," + branch + ",\"" + version +
           "\"" + rest + "]";
}

struct Case {
    std::string params;
    bool taken;
    const char *log;  // a text the refusal logs; null: no line at all
};

// For a session of an empty extranonce1 and extranonce2_size 4.
inline std::vector<Case> checks()
{
    return {
        {params("j1", PREV, "0102", "0304", "[]", "20000000"), true, nullptr},
        {params("j1", PREV, "0102", "0304", "[\"" + HASH + "\",\"" + HASH + "\"]", "20000000"), true, nullptr},
        {params("j1", PREV.substr(1), "0102", "0304", "[]", "20000000"), false,
         "Stratum notify: invalid parameters: prevhash does not decode, job j1 refused"},
        {params("j1", PREV + "00", "0102", "0304", "[]", "20000000"), false, "prevhash does not decode"},
        {params("j1", PREV, "0102", "0304", "[]", "2000000"), false, "version does not decode"},
        {params("j1", PREV, "0102", "0304", "[]", "20000000", ",\"207fffff\",5"), false,
         "Stratum notify: invalid parameters"},
        {params("j1", PREV, "0102", "0304", "[\"" + HASH.substr(2) + "\"]", "20000000"), false,
         "Stratum notify: invalid Merkle branch"},
        {params("j1", PREV, "0102", "0304", "[\"" + HASH + "\",7]", "20000000"), false,
         "Stratum notify: invalid Merkle branch"},
        {params("j1", PREV, "0102", "0304", "{}", "20000000"), false, nullptr},
        // Text that does not decode: the job is refused, named in the log.
        {params("j\\u001b[2J\\u0085", PREV, "01zz", "03", "[]", "20000000"), false,
         "Stratum notify: invalid parameters: coinb1 does not decode, job j?[2J? refused"},
        {params("j1", PREV, "01", "030", "[]", "20000000"), false, "coinb2 does not decode, job j1 refused"},
        {params("j1", PREV, "010", "03", "[]", "20000000"), false, "coinb1 does not decode"},
        {params("j1", "zz" + PREV.substr(2), "01", "03", "[]", "20000000"), false, "prevhash does not decode"},
        {params("j1", PREV, "01", "03", "[]", "2000000x"), false, "version does not decode"},
        {params("j1", PREV, "01", "03", "[]", "20000000", ",\"207fff-f\",\"504e86ed\",false"), false,
         "nbits does not decode"},
        {params("j1", PREV, "01", "03", "[]", "20000000", ",\"207fffff\",\" 04e86ed\",false"), false,
         "ntime does not decode"},
        {params("j1", PREV, "01", "03", "[\"" + HASH.substr(1) + "g\"]", "20000000"), false,
         "Stratum notify: invalid Merkle branch: it does not decode, job j1 refused"},
        {params("j1", PREV, "", "", "[]", "20000000"), true, nullptr},
        {params("j1", PREV.substr(0, 62) + "Ff", "AaBb", "cCdD", "[\"" + HASH.substr(2) + "Fe\"]", "2000000A"), true,
         nullptr},
    };
}

}  // namespace notify_cases
