"""Parses one serialised mail with Python's own email package and prints what
it found as JSON, so that the C++ tests can compare it with what they built.

Usage: parse_message.py FILE
"""
import email
import email.policy
import json
import sys


def defects_of(msg):
    found = [type(d).__name__ + ": " + str(d) for d in msg.defects]
    for name, value in msg.items():
        for d in getattr(value, "defects", ()):
            found.append(f"{name}: {type(d).__name__}: {d}")
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = defects_of(msg)
    parts = []
    if msg.is_multipart():
        for part in msg.iter_parts():
            defects += defects_of(part)
            parts.append({
                "content_type": part.get_content_type(),
                "charset": part.get_content_charset(),
                "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
                "content": part.get_content(),
            })
    date = msg["Date"]
    result = {
        "defects": defects,
        "mime_version": str(msg.get("MIME-Version", "")),
        "content_type": msg.get_content_type(),
        "subject": str(msg.get("Subject", "")),
        "from_name": msg["From"].addresses[0].display_name if msg["From"] else "",
        "from_addr": msg["From"].addresses[0].addr_spec if msg["From"] else "",
        "to_name": msg["To"].addresses[0].display_name if msg["To"] else "",
        "to_addr": msg["To"].addresses[0].addr_spec if msg["To"] else "",
        "header_names": list(msg.keys()),
        "date_ok": date is not None and date.datetime is not None,
        "message_id": str(msg.get("Message-ID", "")),
        "parts": parts,
    }
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
