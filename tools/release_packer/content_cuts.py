"""Content-defined cuts of a file into pieces (cut rule "fastcdc-1"), the same the launcher makes.

A piece starting at byte s, with n bytes left in the file, is cut where a rolling "gear" hash of
its bytes first has its top bits clear:

    n <= MIN: the rest of the file
    otherwise fp = 0, and for i from MIN up to end = min(n, MAX), normal = min(AVG, end):
        fp = (fp << 1) + GEAR[byte s+i]  (64 bits, wrapping)
        i < normal and fp & MASK_S == 0, or i >= normal and fp & MASK_L == 0: the piece is i+1 bytes
    else the piece is end bytes.

Bytes shifted 64 times leave fp, so from the 64th hashed byte of a piece on, fp is the hash of
the 64-byte window ending at that byte, whatever the piece's start. cut_lengths computes that
window hash for every position of the file at once with numpy, in blocks, and keeps only the
rare positions whose top bits are clear; the first 63 hashed bytes of each piece, whose window
is shorter, are hashed one by one. reference_cut_lengths is the plain loop, for tests.

Two rules share this code: "fastcdc-1" (pieces of about 64 KiB: piece tables of format 1) and
"fastcdc-2" (about 8 KiB, a quarter and four times that at least and at most, masks of 15 and 11
bits: tables of format 2, whose two levels keep the smaller pieces' table cheap). The module's
MIN, AVG, MAX, MASK_S and MASK_L are the first rule's.
"""

from __future__ import annotations

import hashlib
from bisect import bisect_left
from dataclasses import dataclass
from typing import BinaryIO, Iterator

RULE = "fastcdc-1"
MIN = 16384
AVG = 65536
MAX = 262144
MASK_S = ((1 << 18) - 1) << 46
MASK_L = ((1 << 14) - 1) << 50
M64 = (1 << 64) - 1


@dataclass(frozen=True)
class CutRule:
    name: str
    min: int
    avg: int
    max: int
    strict_bits: int  # the top bits that must be clear before `avg` bytes
    loose_bits: int  # after them

    @property
    def mask_s(self) -> int:
        return ((1 << self.strict_bits) - 1) << (64 - self.strict_bits)

    @property
    def mask_l(self) -> int:
        return ((1 << self.loose_bits) - 1) << (64 - self.loose_bits)


RULE_1 = CutRule(RULE, MIN, AVG, MAX, 18, 14)
RULE_2 = CutRule("fastcdc-2", 2048, 8192, 32768, 15, 11)
GEAR = [int.from_bytes(hashlib.sha256(b"tarnovek gear " + bytes([i])).digest()[:8], "big")
        for i in range(256)]
# Bytes of a piece whose window hash depends on where the piece starts.
WINDOW = 64
SHORT_WINDOWS = WINDOW - 1
NUMPY_MISSING = "python3-numpy is not installed (bash scripts/bootstrap.sh installs it)"


class NumpyMissing(Exception):
    pass


def numpy_module():
    try:
        import numpy
    except ImportError as e:
        raise NumpyMissing(NUMPY_MISSING) from e
    return numpy


def reference_cut(data: bytes, start: int, n: int, rule: CutRule = RULE_1) -> int:
    """The length of the piece at `start`, with n bytes left, one byte at a time."""
    if n <= rule.min:
        return n
    end = min(n, rule.max)
    normal = min(rule.avg, end)
    mask_s, mask_l = rule.mask_s, rule.mask_l
    fp = 0
    i = start + rule.min
    for b in data[i:start + normal]:
        fp = ((fp << 1) + GEAR[b]) & M64
        i += 1
        if not fp & mask_s:
            return i - start
    for b in data[i:start + end]:
        fp = ((fp << 1) + GEAR[b]) & M64
        i += 1
        if not fp & mask_l:
            return i - start
    return end


def reference_cut_lengths(data: bytes, rule: CutRule = RULE_1) -> list[int]:
    lengths, start = [], 0
    while start < len(data):
        lengths.append(reference_cut(data, start, len(data) - start, rule))
        start += lengths[-1]
    return lengths


class _Candidates:
    """Positions (in the file) whose window hash passes a mask, in order; old ones are dropped
    as the pieces move past them."""

    def __init__(self) -> None:
        self.positions: list[int] = []

    def extend(self, positions) -> None:
        self.positions.extend(positions)

    def first(self, low: int, high: int) -> int | None:
        """The first position in [low, high), or None."""
        at = bisect_left(self.positions, low)
        if at > 4096:
            del self.positions[:at]
            at = 0
        if at < len(self.positions) and self.positions[at] < high:
            return self.positions[at]
        return None


def cut_lengths(stream: BinaryIO, block: int = 1 << 20, rule: CutRule = RULE_1) -> Iterator[int]:
    """The piece lengths of the file read from `stream`, in order. Reads `block` bytes at a time
    and holds at most a block and a piece of the file."""
    hasher = _WindowHasher(numpy_module(), rule)
    strict, loose = _Candidates(), _Candidates()
    # The file's bytes from `held_from` on: at least from the current piece's start.
    held, held_from = b"", 0
    start = 0  # where the next piece starts
    hashed = 0  # window hashes are known for the positions before this
    ended = False
    while True:
        if not ended:
            chunk = stream.read(block)
            if chunk:
                before = held[max(0, len(held) - SHORT_WINDOWS):]
                hasher.find(before, chunk, hashed, strict, loose)
                held = held[start - held_from:] + chunk
                held_from = start
                hashed += len(chunk)
            else:
                ended = True
        # Cut every piece whose bytes up to MAX (or the file's end) are hashed.
        while start < hashed and (ended or hashed - start >= rule.max):
            length = _cut(held, start - held_from, start, hashed - start, strict, loose, rule)
            yield length
            start += length
        if ended:
            return


class _WindowHasher:
    """The 64-byte window hash of every position, computed by doubling the window six times
    (h_2k[p] = h_k[p] + (h_k[p-k] << k)) over slices small enough to stay in the processor's
    cache, into buffers kept from one slice to the next."""

    SLICE = 1 << 15

    def __init__(self, np, rule: CutRule) -> None:
        self.np = np
        self.gear = np.array(GEAR, dtype=np.uint64)
        self.h = np.empty(self.SLICE + SHORT_WINDOWS, dtype=np.uint64)
        self.shifted = np.empty_like(self.h)
        self.flags = np.empty(self.SLICE, dtype=bool)
        # fp & MASK == 0
        self.below_s = np.uint64(1 << (64 - rule.strict_bits))
        self.below_l = np.uint64(1 << (64 - rule.loose_bits))
        self.shifts = [(k, np.uint64(k)) for k in (1, 2, 4, 8, 16, 32)]

    def find(self, before: bytes, chunk: bytes, position: int, strict: _Candidates,
             loose: _Candidates) -> None:
        """Adds the positions of `chunk` (whose first byte is at `position` in the file) whose
        window hash passes MASK_S to `strict` and MASK_L to `loose`. `before`: the up to 63
        bytes just before the chunk that are held (from the current piece's start on); a
        position whose window reaches further back gets a meaningless hash, but it lies within
        63 bytes of the file's or the piece's start, where no cut is looked for in the hashes."""
        np, h, shifted = self.np, self.h, self.shifted
        lead = SHORT_WINDOWS - len(before)
        data = np.frombuffer(bytes(lead) + before + chunk, dtype=np.uint8)
        for at in range(0, len(chunk), self.SLICE):
            size = min(self.SLICE, len(chunk) - at) + SHORT_WINDOWS
            np.take(self.gear, data[at:at + size], out=h[:size])
            for k, shift in self.shifts:
                np.left_shift(h[:size - k], shift, out=shifted[:size - k])
                np.add(h[k:size], shifted[:size - k], out=h[k:size])
            window = h[SHORT_WINDOWS:size]
            flags = self.flags[:size - SHORT_WINDOWS]
            np.less(window, self.below_l, out=flags)
            found = np.flatnonzero(flags)
            if len(found):
                loose.extend((found + (position + at)).tolist())
                strict.extend((found[window[found] < self.below_s] + (position + at)).tolist())


def _cut(held: bytes, offset: int, start: int, n: int, strict: _Candidates,
         loose: _Candidates, rule: CutRule) -> int:
    """The length of the piece at file position `start` (held[offset] is its first byte)."""
    if n <= rule.min:
        return n
    end = min(n, rule.max)
    normal = min(rule.avg, end)
    short_end = min(rule.min + SHORT_WINDOWS, end)
    mask_s, mask_l = rule.mask_s, rule.mask_l
    fp = 0
    for i in range(rule.min, short_end):
        fp = ((fp << 1) + GEAR[held[offset + i]]) & M64
        if not fp & (mask_s if i < normal else mask_l):
            return i + 1
    if short_end < normal:
        at = strict.first(start + short_end, start + normal)
        if at is not None:
            return at - start + 1
    at = loose.first(start + max(normal, short_end), start + end)
    if at is not None:
        return at - start + 1
    return end
