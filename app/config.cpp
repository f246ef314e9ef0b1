// The JSON configuration file (-c; see OptionParser::load_config_file in
// app/options.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jansson.h>

#include "app/options.h"
#include "util/json.h"

namespace app {

void OptionParser::load_config_file(const char *fname)
{
    const char *pname = pname_.c_str();
    json_error_t err;
    util::JsonPtr config(json_load_file(fname, 0, &err));
    if (!config) {
        // A negative line: the error is not tied to a line (no such file).
        if (err.line < 0)
            fprintf(stderr, "%s: %s\n", pname, err.text);
        else
            fprintf(stderr, "%s: %s:%d: %s\n", pname, fname, err.line, err.text);
        exit(1);
    }
    if (!json_is_object(config.get())) {
        // Valid JSON, but the library has no error text for this case.
        fprintf(stderr, "%s: %s: top level is not a JSON object\n", pname, fname);
        exit(1);
    }

    for (const struct option *opt = long_options; opt->name; opt++) {
        json_t *val = json_object_get(config.get(), opt->name);
        if (!val)
            continue;
        if (opt->has_arg) {
            if (!json_is_string(val)) {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            // Files cannot include one another.
            if (opt->val == 'c') {
                fprintf(stderr, "%s: %s: option '%s' not allowed here\n", pname, fname, opt->name);
                exit(1);
            }
            // A writable copy: masking applies to it, not to the document.
            const char *text = json_string_value(val);
            std::vector<char> arg(text, text + json_string_length(val) + 1);
            apply(opt->val, arg.data());
        } else {
            // false is refused, not ignored.
            if (!json_is_true(val)) {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            char empty[1] = "";
            apply(opt->val, empty);
        }
    }
}

}  // namespace app
