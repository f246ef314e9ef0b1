// Escaping of outside text (user names, passwords, ids a server chose)
// for insertion into a JSON string of a request or a Stratum line.
#pragma once

// The JSON string form of s without the surrounding quotes: '"', '\' and
// control characters are escaped, every other byte is kept, so ordinary
// names come out unchanged. Heap text (caller frees), or null when memory
// runs out.
char *json_escape(const char *s);
