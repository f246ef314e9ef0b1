"""A one-connection TLS peer for the Stratum stream tests: prints its port,
accepts one connection with the self-signed certificate of
tests/integration/lib/tls, reads one line, waits --delay seconds, sends
--reply (Python escapes) in one write, so in one TLS record, and then
waits until the client closes (at most 20 seconds)."""
import argparse
import os
import socket
import ssl
import sys
import time

TLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "integration", "lib", "tls")

ap = argparse.ArgumentParser()
ap.add_argument("--reply", default="")
ap.add_argument("--delay", type=float, default=0)
args = ap.parse_args()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key"))
lsock = socket.socket()
lsock.bind(("127.0.0.1", 0))
lsock.listen(1)
lsock.settimeout(20)
print(lsock.getsockname()[1], flush=True)
try:
    conn, _ = lsock.accept()
    conn.settimeout(20)
    tls = ctx.wrap_socket(conn, server_side=True)
    got = b""
    while b"\n" not in got:
        piece = tls.recv(4096)
        if not piece:
            sys.exit(0)
        got += piece
    time.sleep(args.delay)
    tls.sendall(args.reply.encode().decode("unicode_escape").encode("latin-1"))
    while tls.recv(4096):
        pass
except (OSError, ssl.SSLError):
    pass
