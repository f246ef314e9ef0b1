// Helpers of the work/ tests: standard error captured while a decoder
// logs, and hex of byte containers.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "util/json.h"

#include "support.h"

// Everything written to standard error between construction and the
// first text().
class log_capture {
public:
    log_capture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~log_capture()
    {
        text();
        fclose(file_);
    }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    const std::string &text()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            rewind(file_);
            char buf[4096];
            size_t k;
            while ((k = fread(buf, 1, sizeof(buf), file_)) > 0)
                text_.append(buf, k);
        }
        return text_;
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }
    // The number of lines ending in "] msg".
    int lines_with(const std::string &msg)
    {
        int count = 0;
        const std::string needle = "] " + msg + "\n";
        for (size_t pos = text().find(needle); pos != std::string::npos; pos = text_.find(needle, pos + 1))
            count++;
        return count;
    }

private:
    FILE *file_;
    int saved_;
    std::string text_;
};

template <class Bytes>
std::string hex_of(const Bytes &b)
{
    return to_hex(reinterpret_cast<const unsigned char *>(b.data()), b.size());
}

// A parsed JSON text (any value); fails the test on a syntax error.
inline util::JsonPtr parse_json(const std::string &text)
{
    json_error_t err;
    util::JsonPtr v(json_loads(text.c_str(), JSON_DECODE_ANY, &err));
    if (!v)
        ADD_FAILURE() << err.text << " in " << text;
    return v;
}
