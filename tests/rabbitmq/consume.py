#!/usr/bin/python3
"""Reads messages from queues of a RabbitMQ node over AMQP 1.0, for the end-to-end tests.

An independent consumer (Qpid Proton's Python binding, Debian's python3-qpid-proton) that prints every
message it takes as one JSON line, each value with its AMQP type as far as the binding tells them apart:

  {"queue": Q, "header": {...}, "message_annotations": [[k, v], ...], "properties": {name: v, ...},
   "application_properties": [[k, v], ...], "body_section": "amqp-value", "body": v}

where every value v is {"type": T, "value": ...}: 64-bit integers and timestamps (milliseconds) as decimal
text, binary as hex, lists and arrays as lists of values, maps as lists of [key, value] pairs. Only the
properties that are set appear; the header holds durable and priority (the binding cannot tell whether the
message had a header section), and ttl when set. body_section is "amqp-value", "amqp-sequence" or "data".

Usage: consume.py PORT QUEUE=COUNT... [--timeout SECONDS] [--linger SECONDS]
  Takes COUNT messages from each queue (accepting each), then keeps reading each queue for --linger
  seconds (default 0) so that a message too many shows too. The account is $QEL_RABBITMQ_USER with the
  password $QEL_RABBITMQ_PASSWORD. Exits 0 when every queue gave its count within --timeout (default 30)
  seconds, 2 when not, 1 on any other failure (said on standard error).
"""

import json
import os
import sys
import time

import proton
from proton.utils import BlockingConnection


# The binding's Python classes for AMQP types; plain int, float, str and bytes are long, double, string
# and binary.
TYPE_NAMES = {
    bool: "boolean", int: "long", float: "double", str: "string", bytes: "binary", type(None): "null",
    proton.ubyte: "ubyte", proton.ushort: "ushort", proton.uint: "uint", proton.ulong: "ulong",
    proton.byte: "byte", proton.short: "short", proton.int32: "int", proton.float32: "float",
    proton.timestamp: "timestamp", proton.symbol: "symbol", proton.char: "char",
}
TEXT_TYPES = {"long", "ulong", "timestamp"}


def typed(value):
    if isinstance(value, dict):
        return {"type": "map", "value": [[typed(k), typed(v)] for k, v in value.items()]}
    if isinstance(value, list):
        return {"type": "list", "value": [typed(v) for v in value]}
    if isinstance(value, proton.Array):
        return {"type": "array", "value": [typed(v) for v in value.elements]}
    if isinstance(value, proton.Described):
        return {"type": "described", "descriptor": typed(value.descriptor), "value": typed(value.value)}
    name = TYPE_NAMES.get(type(value), type(value).__name__)
    if name in TEXT_TYPES:
        value = str(int(value))
    elif name == "binary":
        value = value.hex()
    return {"type": name, "value": value}


def symbol_or_none(value):
    # The binding hands out an absent content type or encoding as the symbol "None".
    return None if value is None or value == "None" else value


def millis(seconds):
    return {"type": "timestamp", "value": str(round(seconds * 1000))}


def record(queue, message):
    properties = {}
    for name, value in (("message-id", message.id), ("user-id", message.user_id or None),
                        ("to", message.address), ("subject", message.subject),
                        ("reply-to", message.reply_to), ("correlation-id", message.correlation_id),
                        ("content-type", symbol_or_none(message.content_type)),
                        ("content-encoding", symbol_or_none(message.content_encoding)),
                        ("group-id", message.group_id)):
        if value is not None:
            properties[name] = typed(value)
    if message.creation_time:
        properties["creation-time"] = millis(message.creation_time)
    if message.expiry_time:
        properties["absolute-expiry-time"] = millis(message.expiry_time)
    header = {"durable": message.durable, "priority": message.priority}
    if message.ttl:
        header["ttl"] = message.ttl
    body = message.body
    section = "amqp-value"
    if message.inferred:
        section = "data" if isinstance(body, (bytes, memoryview)) else "amqp-sequence"
    return {
        "queue": queue,
        "header": header,
        "message_annotations": typed(message.annotations or {})["value"],
        "properties": properties,
        "application_properties": typed(message.properties or {})["value"],
        "body_section": section,
        "body": typed(body),
    }


def main(argv):
    port = argv[0]
    wanted = []
    timeout, linger = 30.0, 0.0
    args = iter(argv[1:])
    for arg in args:
        if arg == "--timeout":
            timeout = float(next(args))
        elif arg == "--linger":
            linger = float(next(args))
        else:
            queue, count = arg.rsplit("=", 1)
            wanted.append((queue, int(count)))
    deadline = time.monotonic() + timeout
    url = "amqp://127.0.0.1:%s" % port
    connection = BlockingConnection(url, timeout=timeout, user=os.environ["QEL_RABBITMQ_USER"],
                                    password=os.environ["QEL_RABBITMQ_PASSWORD"], allowed_mechs="PLAIN")
    complete = True
    try:
        for queue, count in wanted:
            receiver = connection.create_receiver("/queue/" + queue, credit=max(count, 1))
            taken = 0
            while True:
                left = deadline - time.monotonic() if taken < count else linger
                if left <= 0:
                    break
                try:
                    message = receiver.receive(timeout=left)
                except proton.Timeout:
                    break
                receiver.accept()
                taken += 1
                print(json.dumps(record(queue, message), default=str), flush=True)
            complete = complete and taken >= count
            # No receiver.close(): RabbitMQ 3.10 answers a closing detach with one that does not close,
            # which the binding waits for until its time-out. Closing the connection ends every link.
    finally:
        connection.close()
    return 0 if complete else 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Exception as error:  # said on standard error, with the exit status the usage names
        print("consume.py: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        sys.exit(1)
