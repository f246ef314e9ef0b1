// The JSON configuration file (-c).
#pragma once

// Applies every known key of the JSON object in file fname, walking the
// long-option table in its order, through parse_arg. A string value is the
// argument of an option that takes one; true turns on an option without
// one. Any error writes a message (pname first, no try-help line) and
// exits with status 1; "config" itself is refused inside a file.
void load_config_file(const char *fname, const char *pname);
