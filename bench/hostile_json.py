#!/usr/bin/env python3
"""Hostile inputs for the JSON reader: a document with one extra member.

    hostile_json.py IN OUT KIND SIZE [PATH]

copies the JSON document IN to OUT with a member "zz_extra" added last to
the object at PATH (member names joined by ".", the top level by default):

    arrays    SIZE bytes of [[],[],...]
    objects   SIZE bytes of [{"a":0},{"a":0},...]
    colliding an object of SIZE member names with one std::hash value
    plain     an object of SIZE ordinary member names
    members   SIZE colliding names added to the object at PATH itself

Colliding names: libstdc++ hashes 8-byte blocks k as h = (h ^ f(k)) * m with
f(k) = mix(k * m) * m. Two ASCII blocks a, b with f(a) ^ f(b) = 2^63 put
the same difference into h, which the odd multiplier keeps; a second such
block cancels it. So "aa" and "bb" collide, and 15 such pairs give 2^15
names of one hash, whatever the seed.
"""

import json
import random
import sys

M = 0xC6A4A7935BD1E995
MASK = (1 << 64) - 1
M_INV = pow(M, -1, 1 << 64)
ASCII = bytes(range(1, 0x80))


def mix(v):
    return v ^ (v >> 47)


def f(k):
    return (mix((k * M) & MASK) * M) & MASK


def f_inverse(v):
    return (mix((v * M_INV) & MASK) * M_INV) & MASK


def colliding_pair():
    rng = random.Random(18)
    while True:
        a = bytes(rng.choice(ASCII) for _ in range(8))
        b = f_inverse(f(int.from_bytes(a, "little")) ^ (1 << 63)).to_bytes(8, "little")
        if all(c in ASCII for c in b):
            return a, b


def colliding_names(count):
    a, b = colliding_pair()
    units = max(1, (count - 1).bit_length())
    for i in range(count):
        yield "".join((a if (i >> u) & 1 else b).decode() * 2 for u in range(units))


def hostile(kind, size):
    if kind == "arrays":
        return "[" + ",".join(["[]"] * (size // 3)) + "]"
    if kind == "objects":
        return "[" + ",".join(['{"a":0}'] * (size // 8)) + "]"
    if kind == "colliding":
        return "{" + ",".join('%s:0' % json.dumps(n) for n in colliding_names(size)) + "}"
    if kind == "plain":
        return "{" + ",".join('"n%d":0' % i for i in range(size)) + "}"
    raise SystemExit("unknown kind " + kind)


def main():
    source, target, kind, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    path = sys.argv[5].split(".") if len(sys.argv) > 5 else []
    document = json.load(open(source))
    place = document
    for name in path:
        place = place[name]
    if kind == "members":
        members = ",".join('%s:0' % json.dumps(n) for n in colliding_names(size))
    else:
        members = '"zz_extra":' + hostile(kind, size)
    marker = "ZZ_HOSTILE_MARKER"
    place[marker] = 0
    text = json.dumps(document, indent=2)
    text = text.replace('"%s": 0' % marker, members)
    with open(target, "w") as out:
        out.write(text)


if __name__ == "__main__":
    main()
