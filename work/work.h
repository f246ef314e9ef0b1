// The work record: one unit of hashing work, as a value. Copies are deep
// where they must be and cheap where they can be: the block's transaction
// text, which can be megabytes, is shared read-only between copies.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace work {

// Submitted with getwork: the 128-byte data goes back as it was sent,
// with the nonce in it.
struct GetworkShare {};

// Submitted with submitblock: header hex followed by txs_hex.
struct BlockShare {
    std::shared_ptr<const std::string> txs_hex;  // transaction count, coinbase, transactions (, 01 + MWEB block); never null
    std::string workid;                          // empty: none
};

// Submitted with "mining.submit".
struct StratumShare {
    std::string job_id;
    std::vector<unsigned char> extranonce2;
    // The session the header was built in. A share from an earlier
    // session with another extranonce1 cannot be valid under the current one.
    unsigned session = 0;
};

using Submission = std::variant<GetworkShare, BlockShare, StratumShare>;

struct Work {
    // Words 0..19: the 80-byte header as SHA-256 message words (word i =
    // header bytes 4i..4i+3, most significant first); 17 time, 18 nbits,
    // 19 nonce. Words 20..31: the padding of an 80-byte message.
    std::array<uint32_t, 32> data{};
    std::array<uint32_t, 8> target{};  // least significant word first
    int height = 0;
    Submission submit;
    // The index of the pool the work came from: its shares go there only.
    unsigned pool = 0;

    // Same header apart from the nonce (words 0..18): the same work.
    bool same_header(const Work &o) const { return !std::memcmp(data.data(), o.data.data(), 76); }
    // Same previous block (words 1..8).
    bool same_block(const Work &o) const { return !std::memcmp(&data[1], &o.data[1], 32); }
    bool empty() const { return data == std::array<uint32_t, 32>{}; }
};

// Writes the padding of an 80-byte SHA-256 message into words 20..31.
void set_header_padding(Work &w);

}  // namespace work
