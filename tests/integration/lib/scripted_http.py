"""A scripted HTTP server on 127.0.0.1 for replies a real server cannot be
made to give (error statuses, broken bodies, odd headers, slow replies).

Each reply is a dict:
  status      HTTP status (default 200)
  headers     list of [name, value] pairs sent as they are
  body        text of the body (default "")
  gzip        compress the body and say so in Content-Encoding
  framing     "length" (default: Content-Length), "chunked", or "close"
              (no length; the connection is closed after the body)
  content_length  a Content-Length to announce instead of the true one
  pieces      send the body in this many writes, flushing each
  delay       seconds to wait before answering
  hang_up     close the connection without any reply

Replies are used in order; once they are used up, the last one repeats.
A reply with a "match" text is kept apart: it answers (every time) any
request whose body contains that text, before the ordered replies.
A reply may also be a callable taking the request dict and returning a
reply dict (used by the mining servers built on this module).

Every request is recorded as a dict {method, path, headers (names in
lowercase), body, peer (the client's address)} in server.requests.

With tls=True (--tls) the server speaks HTTPS with the self-signed
certificate of lib/tls (server.pem is also the CA file for clients).

Run standalone (used by the C++ unit tests):
  python3 scripted_http.py --script FILE [--log FILE] [--tls]
prints the port on the first line of standard output, appends every
request as a JSON line to the log file, and runs until SIGTERM.
"""

import argparse
import gzip
import json
import os
import signal
import ssl
import socketserver
import threading
import time

import diag


def _read_request(rfile):
    line = rfile.readline(65537)
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    if len(parts) < 2:
        return None
    headers = {}
    while True:
        h = rfile.readline(65537)
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    length = int(headers.get("content-length", "0") or 0)
    if length:
        body = rfile.read(length)
    return {"method": parts[0], "path": parts[1], "headers": headers,
            "body": body.decode("utf-8", "replace")}


TLS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls")


class _Handler(socketserver.StreamRequestHandler):
    def handle(self):
        srv = self.server
        while True:
            try:
                req = _read_request(self.rfile)
            except (ConnectionError, OSError):
                return
            if req is None:
                return
            req["peer"] = self.client_address[0]
            srv.record.add("<- %s %s from %s:%d: %s" % (req["method"], req["path"], self.client_address[0],
                                                       self.client_address[1], req["body"]))
            with srv.lock:
                srv.requests.append(req)
                if srv.log:
                    srv.log.write(json.dumps(req) + "\n")
                    srv.log.flush()
                reply = srv.next_reply(req)
            if callable(reply):
                reply = reply(req)
            ok = self._answer(reply)
            srv.record.add("-> %s" % _described(reply))
            if not ok:
                return

    def _answer(self, r):
        if r.get("delay"):
            time.sleep(r["delay"])
        if r.get("hang_up"):
            return False
        status = r.get("status", 200)
        body = r.get("body", "")
        body = body.encode() if isinstance(body, str) else body
        head = ["HTTP/1.1 %d %s" % (status, "OK" if status < 400 else "Error")]
        if r.get("gzip"):
            body = gzip.compress(body)
            head.append("Content-Encoding: gzip")
        framing = r.get("framing", "length")
        if framing == "length":
            head.append("Content-Length: %d" % r.get("content_length", len(body)))
        elif framing == "chunked":
            head.append("Transfer-Encoding: chunked")
        else:
            head.append("Connection: close")
        head.append("Content-Type: application/json")
        for name, value in r.get("headers", []):
            head.append("%s: %s" % (name, value))
        try:
            self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
            n = max(1, r.get("pieces", 1))
            step = max(1, -(-len(body) // n))
            for i in range(0, len(body), step):
                piece = body[i:i + step]
                if framing == "chunked":
                    piece = b"%x\r\n%s\r\n" % (len(piece), piece)
                self.wfile.write(piece)
                self.wfile.flush()
                if n > 1:
                    time.sleep(0.002)
            if framing == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (ConnectionError, OSError):
            return False
        return framing != "close" and "content_length" not in r


def _described(r):
    if r.get("hang_up"):
        return "(hung up without a reply)"
    shown = {k: v for k, v in r.items() if k != "body"}
    return "%d %s body: %s" % (r.get("status", 200), shown or "", r.get("body", ""))


class ScriptedServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, replies, log=None, tls=False):
        super().__init__(("127.0.0.1", 0), _Handler)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(TLS_DIR, "server.pem"), os.path.join(TLS_DIR, "server.key"))
            self.socket = ctx.wrap_socket(self.socket, server_side=True)
        self.scheme = "https" if tls else "http"
        self.replies = list(replies)
        self.used = 0
        self.requests = []
        self.lock = threading.Lock()
        self.log = log
        self.thread = None
        # Requests and replies with their times, for the diagnostics of a
        # failed script.
        self.record = diag.Record()
        diag.register("HTTP server port %d" % self.port, self.record.text)

    @property
    def port(self):
        return self.server_address[1]

    @property
    def url(self):
        return "%s://127.0.0.1:%d/" % (self.scheme, self.port)

    def next_reply(self, req):
        for r in self.replies:
            if isinstance(r, dict) and "match" in r and r["match"] in req["body"]:
                return r
        ordered = [r for r in self.replies if not (isinstance(r, dict) and "match" in r)]
        if not ordered:
            return {"status": 500}
        r = ordered[min(self.used, len(ordered) - 1)]
        self.used += 1
        return r

    def set_replies(self, replies):
        with self.lock:
            self.replies = list(replies)
            self.used = 0

    def start(self):
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.shutdown()
        self.server_close()


def rpc_reply(result=None, error=None, **extra):
    """A reply dict carrying a JSON-RPC body."""
    r = {"body": json.dumps({"result": result, "error": error, "id": 0})}
    r.update(extra)
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log")
    ap.add_argument("--tls", action="store_true")
    args = ap.parse_args()
    with open(args.script) as f:
        replies = json.load(f)
    log = open(args.log, "a") if args.log else None
    srv = ScriptedServer(replies, log, tls=args.tls)
    # The kernel's default action ends the process at once. A handler in
    # Python ran only between bytecodes of the main thread, and a test once
    # waited for ever on a server that had taken the signal and gone on.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    print(srv.port, flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
