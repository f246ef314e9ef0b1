// The JSON configuration file (-c; see OptionParser::load_config_file in
// app/options.h), its pool list included.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jansson.h>

#include "app/options.h"
#include "util/json.h"
#include "util/printable.h"

namespace app {

namespace {

// The options whose argument is a number: a JSON integer is taken for them.
bool takes_number(int key)
{
    switch (key) {
    case 'r':
    case 'R':
    case 's':
    case 't':
    case 'T':
    case key_failover_recheck:
    case key_summary_interval:
        return true;
    default:
        return false;
    }
}

bool is_option_name(const char *key)
{
    for (const struct option *opt = long_options; opt->name; opt++)
        if (!strcmp(opt->name, key))
            return true;
    return false;
}

}  // namespace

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
            // A writable copy: masking applies to it, not to the document.
            std::vector<char> arg;
            if (json_is_string(val)) {
                const char *text = json_string_value(val);
                arg.assign(text, text + json_string_length(val) + 1);
            } else if (json_is_integer(val) && takes_number(opt->val)) {
                const std::string text = std::to_string(json_integer_value(val));
                arg.assign(text.c_str(), text.c_str() + text.size() + 1);
            } else if (json_is_number(val) && opt->val == key_suggest_diff) {
                // A difficulty may be a fraction; the shortest text that
                // reads back as the same number.
                char text[32];
                char *end = std::to_chars(text, text + sizeof(text), json_number_value(val)).ptr;
                arg.assign(text, end);
                arg.push_back('\0');
            } else {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            // Files cannot include one another.
            if (opt->val == 'c') {
                fprintf(stderr, "%s: %s: option '%s' not allowed here\n", pname, fname, opt->name);
                exit(1);
            }
            apply(opt->val, arg.data());
        } else {
            // false is the flag left off, as if the key were absent.
            if (!json_is_boolean(val)) {
                fprintf(stderr, "%s: invalid argument for option '%s'\n", pname, opt->name);
                exit(1);
            }
            if (json_is_true(val)) {
                char empty[1] = "";
                apply(opt->val, empty);
            }
        }
    }

    // A misspelt key would otherwise be dropped without a word.
    const char *key;
    json_t *member;
    json_object_foreach(config.get(), key, member) {
        if (strcmp(key, "pools") && !is_option_name(key))
            cfg_.warnings.push_back(std::string(fname) + ": unknown key '" + util::printable(key) + "' ignored");
    }

    // After the flat keys, so that their user, password, CA file and proxy
    // are defaults these pools start from (when no pool came before).
    json_t *pools = json_object_get(config.get(), "pools");
    if (!pools)
        return;
    if (!json_is_array(pools)) {
        fprintf(stderr, "%s: %s: 'pools' is not a JSON array\n", pname, fname);
        exit(1);
    }
    size_t index;
    json_t *pool;
    json_array_foreach(pools, index, pool)
        apply_pool_object(fname, index + 1, pool);
}

// One element of "pools", number index counting from 1: as -o URL and then
// the other keys, in the order of long_options, as options of that pool.
void OptionParser::apply_pool_object(const char *fname, size_t index, json_t *pool)
{
    const char *pname = pname_.c_str();
    if (!json_is_object(pool)) {
        fprintf(stderr, "%s: %s: pool %zu is not a JSON object\n", pname, fname, index);
        exit(1);
    }
    static constexpr struct {
        const char *name;
        int key;
    } keys[] = {
        {"url", 'o'}, {"cert", key_cert}, {"pass", 'p'}, {"proxy", 'x'}, {"user", 'u'}, {"userpass", 'O'},
    };
    // Checked whole before any of it applies.
    if (!json_object_get(pool, "url")) {
        fprintf(stderr, "%s: %s: pool %zu has no 'url'\n", pname, fname, index);
        exit(1);
    }
    const char *key;
    json_t *member;
    json_object_foreach(pool, key, member) {
        bool known = false;
        for (const auto &k : keys)
            known = known || !strcmp(k.name, key);
        if (!known)
            cfg_.warnings.push_back(std::string(fname) + ": unknown key '" + util::printable(key) + "' of pool " +
                                    std::to_string(index) + " ignored");
    }
    for (const auto &k : keys) {
        json_t *val = json_object_get(pool, k.name);
        if (val && !json_is_string(val)) {
            fprintf(stderr, "%s: %s: invalid argument for '%s' of pool %zu\n", pname, fname, k.name, index);
            exit(1);
        }
    }
    for (const auto &k : keys) {
        json_t *val = json_object_get(pool, k.name);
        if (!val)
            continue;
        const char *text = json_string_value(val);
        std::vector<char> arg(text, text + json_string_length(val) + 1);
        apply(k.key, arg.data());
    }
}

}  // namespace app
