// The one filter for text a server chose (URLs, reasons, messages, raw
// protocol lines) on its way into the log: a newline would start a forged
// line of its own and an escape byte could recolour or rewrite the
// terminal.
#pragma once

#include <string>
#include <string_view>

// A copy of s fit for one log line: C0 controls (newline and escape among
// them), DEL, the C1 controls U+0080..U+009F and bytes that are not part of
// well-formed UTF-8 each become one '?'. Printable ASCII and well-formed
// UTF-8 text stay as they are.
namespace util {
std::string printable(std::string_view s);
}  // namespace util
