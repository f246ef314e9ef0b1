// Pieces of StratumStream exposed for the unit tests and fuzz targets.
// Nothing outside net/ and the tests should need them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net::detail {

// The URL libcurl connects to for a Stratum URL: "stratum+tcp" (11
// characters, any case) becomes "http", so that "stratum+tcps://" turns
// into "https://" and libcurl does the TLS.
std::string stratum_connect_url(std::string_view url);

// Received text not yet taken as lines. Not locked: the stream's lock
// guards it.
class LineBuffer {
public:
    // Appends the text of one received chunk of n bytes: up to its first
    // zero byte (a NUL ends the text of its chunk; the next chunk goes on).
    void append_chunk(const char *chunk, size_t n);
    // Drops the blank lines ("\n", "\r\n", "\r\r\n"...) at the front: some
    // pools send them as keep-alives or end their lines with "\n\n". True
    // when anything was dropped.
    bool drop_blank_lines();
    bool empty() const { return text_.empty(); }
    // A whole line (up to a newline) is there.
    bool has_line() const { return text_.find('\n') != std::string::npos; }
    // Removes and returns the text up to the first newline (without it),
    // or all the text when there is none.
    std::string take_line();
    void clear() { text_.clear(); }

private:
    std::string text_;  // never holds a NUL
};

}  // namespace net::detail
