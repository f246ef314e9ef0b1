// Stratum session messages: subscription, authorization and the methods
// the server may call. Everything here runs on the Stratum thread; the
// session fields and the job are written under job_lock, never while
// conn_lock is held.
#pragma once

#include "stratum/stratum.h"

// Sends "mining.subscribe" (offering the stored session id for
// resumption) and takes the session data from the reply: session id,
// extranonce1, extranonce2_size; next_difficulty restarts at 1.0. A reply
// that arrives but cannot be used is answered by one retry with an empty
// parameter list. The stored job is not touched.
bool stratum_subscribe(stratum_ctx *sctx);

// Takes the session data from one subscription reply line (the part of
// stratum_subscribe after the line has arrived). log_rpc_error: also log
// a reply that carries an error. False when the reply is unusable.
bool stratum_subscribe_reply(stratum_ctx *sctx, const char *line, bool log_rpc_error);

// Sends "mining.authorize" with user and pass (null counts as empty) and
// reads lines until the first that is not a server method, which is taken
// as the verdict. Methods arriving before it are handled.
bool stratum_authorize(stratum_ctx *sctx, const char *user, const char *pass);

// Handles one received line when it is a server method the client knows
// ("mining.notify", "mining.set_difficulty", "client.reconnect",
// "client.get_version", "client.show_message"; names in any case). False
// for anything else, which the caller then treats as a reply.
bool stratum_handle_method(stratum_ctx *sctx, const char *s);

