// The result of an operation that crosses a layer's boundary, in one
// shape: done, or a Failure that says what went wrong.
//
// The vocabulary, from the top down:
// - util::Status where a caller in another layer (in the end main)
//   decides what a failure means: thread starts, a miner that cannot
//   mine. The Failure's text is the line the owner logs; the
//   callee logs nothing of it.
// - A plain enum class below them, where the caller's next step depends
//   on which of a few things happened: net::CallError (what an HTTP call
//   met), source::MethodResult (not a method, handled, refused),
//   work::TemplateResult::Kind, source::Fetched::Kind, source::Attempt.
// - A bool only for a yes/no question, never for "it failed and a line
//   was logged somewhere".
// Status is [[nodiscard]]: a result nobody looks at is a fault.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace util {

struct Failure {
    std::string text;  // one log line, without the time stamp
};

// Done, or a Failure.
class [[nodiscard]] Status {
public:
    Status() = default;  // done
    Status(Failure f) : failure_(std::move(f)) {}
    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const Failure &failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

}  // namespace util
