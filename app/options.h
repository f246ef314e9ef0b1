// Process-wide settings, set by the command line and the configuration
// file before any thread starts (apart from the run-time mode flags,
// which are atomic because threads change them while mining).
#pragma once

#include <atomic>
#include <cstddef>
#include <getopt.h>

enum { ALGO_SCRYPT = 0, ALGO_SHA256D = 1 };
extern const char *algo_names[];  // "scrypt", "sha256d"

extern int opt_algo;
extern int opt_scrypt_n;
extern int opt_n_threads;
extern int opt_retries;
extern int opt_fail_pause;
extern int opt_scantime;
extern int opt_timeout;
extern bool opt_debug;
extern bool opt_protocol;
extern bool opt_quiet;
extern bool opt_benchmark;
extern bool opt_background;
extern bool opt_redirect;
extern char *opt_cert;
extern char *opt_proxy;
extern long opt_proxy_type;

extern char *rpc_url;
extern char *rpc_user;
extern char *rpc_pass;
extern char *rpc_userpass;

extern bool want_longpoll;
extern bool want_stratum;
extern std::atomic<bool> have_stratum;
extern std::atomic<bool> have_gbt;
extern std::atomic<bool> allow_getwork;
extern std::atomic<bool> have_longpoll;

extern unsigned char pk_script[42];
extern int pk_script_size;
extern char coinbase_sig[101];

// The short-option string and the long-option table of the 28 options.
extern const char short_options[];
extern const struct option options[];

// Applies one option (key = short letter or 1001..1015). arg may be
// modified in place (password masking). Exits the process on any error.
void parse_arg(int key, char *arg, const char *pname);

// Flags for curl_global_init: CURL_GLOBAL_ALL when a TLS server URL
// (https:// or stratum+tcps://, any case) is used outside benchmark mode,
// else CURL_GLOBAL_ALL without CURL_GLOBAL_SSL.
long curl_init_flags();

// Status 0: usage text on standard output; otherwise the try-help line on
// standard error. Then exits with that status.
[[noreturn]] void show_usage_and_exit(int status);
