#!/usr/bin/env python3
"""Copies a signed program and changes one byte in the middle of its code, which the
signature's hash covers (the checksum field and the signature itself are elsewhere)."""
import sys

source, target = sys.argv[1], sys.argv[2]
data = bytearray(open(source, "rb").read())
data[len(data) // 3] ^= 0xFF
open(target, "wb").write(bytes(data))
