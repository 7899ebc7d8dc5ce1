"""A mail server for the mailer's tests, listening on 127.0.0.1 only.

Usage: smtp_server.py --ready FILE --out DIR [--cert CRT --key KEY]
                      [--auth accept|reject|echo|plain-only|none] [--hang]

It writes the chosen port to FILE once it listens. Every login attempt is
appended to DIR/auth.jsonl and every delivered message is written to
DIR/mail-N.json (envelope and the exact bytes, base64). With --cert and
--key it offers STARTTLS. AUTH is offered only after STARTTLS when TLS is
set up, and also in plain text when it is not, so that a client that sends
credentials without TLS would show up in auth.jsonl. The recipient
"reject@example.org" is refused. With --auth echo the login is refused with
a reply that quotes the credentials back, as written and as sent (base64).
With --hang it is a relay that hangs: it takes each connection, appends a
line to DIR/connections.txt, and never says a word.
"""
import argparse
import asyncio
import base64
import binascii
import json
import os
import ssl

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Server(SMTP):
    """aiosmtpd's server, except that "=" answers an AUTH challenge with an
    empty text: libcurl sends an empty user name or password that way, as
    many mail servers accept it."""

    async def challenge_auth(self, challenge, encode_to_b64=True, log_client_response=False):
        challenge = challenge.encode() if isinstance(challenge, str) else challenge
        await self.push(b"334 " + (base64.b64encode(challenge) if encode_to_b64 else challenge))
        blob = (await self._reader.readline()).strip()
        if blob == b"*":
            await self.push("501 5.7.0 Auth aborted")
            return MISSING
        if blob == b"=":
            return b""
        try:
            return base64.b64decode(blob, validate=True)
        except binascii.Error:
            await self.push("501 5.5.2 Can't decode base64")
            return MISSING


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--ready", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", default="accept", choices=["accept", "reject", "echo", "plain-only", "none"])
    p.add_argument("--hang", action="store_true")
    return p.parse_args()


class Handler:
    def __init__(self, out, auth_mode):
        self.out = out
        self.auth_mode = auth_mode
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        with open(os.path.join(self.out, "ehlo.txt"), "a") as f:
            f.write(hostname + "\n")
        if self.auth_mode == "none":
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == "reject@example.org":
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "content": base64.b64encode(envelope.original_content).decode(),
        }
        tmp = os.path.join(self.out, f".mail-{self.count}.json")
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.out, f"mail-{self.count}.json"))
        return "250 Message accepted for delivery"


def authenticator_for(out, mode):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = password = ""
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode()
            password = auth_data.password.decode()
        with open(os.path.join(out, "auth.jsonl"), "a") as f:
            f.write(json.dumps({"mechanism": mechanism, "login": login, "password": password,
                                "tls": session.ssl is not None}) + "\n")
        if mode == "reject":
            # handled=False makes the server answer 535 itself.
            return AuthResult(success=False, handled=False)
        if mode == "echo":
            sent = base64.b64encode(auth_data.password).decode() if isinstance(auth_data, LoginPassword) else ""
            return AuthResult(success=False, handled=False,
                              message=f"535 5.7.8 login {login} with password {password} ({sent}) refused")
        return AuthResult(success=True)
    return authenticate


def write_ready(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, path)


class Silent(asyncio.Protocol):
    def __init__(self, out):
        self.out = out

    def connection_made(self, transport):
        self.transport = transport  # kept open, never written to
        with open(os.path.join(self.out, "connections.txt"), "a") as f:
            f.write("connected\n")


def main():
    args = parse_args()
    if args.hang:
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        server = loop.run_until_complete(loop.create_server(lambda: Silent(args.out), host="127.0.0.1", port=0))
        write_ready(args.ready, server.sockets[0].getsockname()[1])
        loop.run_forever()
        return
    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)
    excluded = ["LOGIN"] if args.auth == "plain-only" else []
    handler = Handler(args.out, args.auth)

    def factory():
        return Server(handler, hostname="mail.test", tls_context=tls,
                    require_starttls=False, auth_require_tls=tls is not None,
                    auth_required=args.auth != "none",
                    authenticator=authenticator_for(args.out, args.auth),
                    auth_exclude_mechanism=excluded)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    write_ready(args.ready, server.sockets[0].getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    main()
