// The JSON configuration file (see app/config.h).
#include "app/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jansson.h>

#include "app/options.h"

void load_config_file(const char *fname, const char *pname)
{
    json_error_t err;
    json_t *config = json_load_file(fname, 0, &err);
    if (!config) {
        if (err.line < 0)
            fprintf(stderr, "%s: %s\n", pname, err.text);
        else
            fprintf(stderr, "%s: %s:%d: %s\n", pname, fname, err.line, err.text);
        exit(1);
    }
    if (!json_is_object(config)) {
        // Valid JSON, but the library has no error text for this case.
        fprintf(stderr, "%s: %s: top level is not a JSON object\n", pname, fname);
        exit(1);
    }

    for (const struct option *opt = options; opt->name; opt++) {
        json_t *val = json_object_get(config, opt->name);
        if (!val)
            continue;
        if (opt->has_arg) {
            if (!json_is_string(val)) {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            if (opt->val == 'c') {
                fprintf(stderr, "%s: %s: option '%s' not allowed here\n", pname, fname, opt->name);
                exit(1);
            }
            char *arg = strdup(json_string_value(val));
            if (!arg)
                break;
            parse_arg(opt->val, arg, pname);
            free(arg);
        } else {
            if (!json_is_true(val)) {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            char empty[1] = "";
            parse_arg(opt->val, empty, pname);
        }
    }
    json_decref(config);
}
