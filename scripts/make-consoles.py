#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a fabric file with many consoles on loopback addresses, and a hosts file naming them.

    make-consoles.py N FABRIC HOSTS [--silent K] [--refuse K] [--delay K:MS] [--unnamed K]
                     [--first ADDR] [--seed S]

The consoles take 127.A.B.C addresses in order from --first (127.0.0.2 by default), skipping
last octets 0 and 255 and 127.0.0.1 itself, so that one `qord-sim --listen 0.0.0.0` answers each
as its own daemon. Console I is named con-I.example and reports the version text
"qord-2.4.1 con-I\\n". K of them, picked at random with the seed, stay silent to the version
request, K refuse connections, K answer after MS milliseconds, and K have no name in the hosts
file (kelvo asks no version of those); the four groups do not overlap. The hosts file is in
nss_wrapper's format: "ADDR NAME" lines, with "127.0.0.1 localhost" first.
"""
import argparse
import ipaddress
import json
import random
import sys

MAX_CONSOLES = 5461  # what one console list reply holds


def addresses(first, n):
    ip = int(ipaddress.IPv4Address(first))
    last = int(ipaddress.IPv4Address("127.255.255.254"))
    out = []
    while len(out) < n:
        if ip > last:
            sys.exit("make-consoles: not enough 127.x.y.z addresses from %s" % first)
        a = ipaddress.IPv4Address(ip)
        if a.packed[3] not in (0, 255) and str(a) != "127.0.0.1":
            out.append(str(a))
        ip += 1
    return out


def count(text):
    n = int(text)
    if n < 0:
        raise argparse.ArgumentTypeError("expected a count of 0 or more")
    return n


def delay(text):
    k, sep, ms = text.partition(":")
    if not sep:
        raise argparse.ArgumentTypeError("expected K:MS, e.g. 10:500")
    k, ms = count(k), count(ms)
    if ms > 600000:
        raise argparse.ArgumentTypeError("at most 600000 ms")
    return k, ms


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("n", type=count, help="number of consoles, 1 to %d" % MAX_CONSOLES)
    p.add_argument("fabric", help="fabric file to write")
    p.add_argument("hosts", help="hosts file to write")
    p.add_argument("--silent", type=count, default=0, help="consoles that never answer the version request")
    p.add_argument("--refuse", type=count, default=0, help="consoles that refuse connections")
    p.add_argument("--delay", type=delay, default=(0, 0), metavar="K:MS", help="K consoles answer MS ms late")
    p.add_argument("--unnamed", type=count, default=0, help="consoles left out of the hosts file")
    p.add_argument("--first", default="127.0.0.2", help="first console address (127.0.0.2)")
    p.add_argument("--seed", type=int, default=9293, help="seed of the random pick (9293)")
    a = p.parse_args()

    if not 1 <= a.n <= MAX_CONSOLES:
        p.error("N must be 1 to %d" % MAX_CONSOLES)
    try:
        first = ipaddress.IPv4Address(a.first)
    except ValueError:
        p.error("--first: expected a dotted IPv4 address")
    if first not in ipaddress.IPv4Network("127.0.0.0/8"):
        p.error("--first: expected a 127.x.y.z address")
    groups = [("silent", a.silent), ("refuse", a.refuse), ("delay", a.delay[0]), ("unnamed", a.unnamed)]
    if sum(k for _, k in groups) > a.n:
        p.error("the silent, refused, delayed and unnamed consoles add up to more than N")

    ips = addresses(str(first), a.n)
    picked = random.Random(a.seed).sample(range(a.n), sum(k for _, k in groups))
    kind = {}
    for name, k in groups:
        for i in picked[:k]:
            kind[i] = name
        picked = picked[k:]

    width = max(4, len(str(a.n)))
    consoles, hosts = [], ["127.0.0.1 localhost"]
    for i, ip in enumerate(ips):
        name = "con-%0*d" % (width, i + 1)
        c = {"ip": ip, "start": 1765500000 + i, "start_usec": i, "version": "qord-2.4.1 %s\n" % name}
        if kind.get(i) == "silent":
            c["fault"] = {"silent": True}
        elif kind.get(i) == "refuse":
            c["fault"] = {"refuse": True}
        elif kind.get(i) == "delay":
            c["fault"] = {"delay_ms": a.delay[1]}
        consoles.append(c)
        if kind.get(i) != "unnamed":
            hosts.append("%s %s.example" % (ip, name))

    fabric = {"name": "%d consoles" % a.n, "consoles": consoles}
    with open(a.fabric, "w") as f:
        # One console a line: big files stay readable and diffable.
        f.write('{"name": %s,\n "consoles": [\n' % json.dumps(fabric["name"]))
        f.write(",\n".join("  " + json.dumps(c) for c in consoles))
        f.write("\n ]}\n")
    with open(a.hosts, "w") as f:
        f.write("\n".join(hosts) + "\n")
    print("%s: %d consoles from %s to %s (%d silent, %d refusing, %d delayed %d ms); %s: %d names"
          % (a.fabric, a.n, ips[0], ips[-1], a.silent, a.refuse, a.delay[0], a.delay[1], a.hosts,
             len(hosts) - 1))


if __name__ == "__main__":
    main()
