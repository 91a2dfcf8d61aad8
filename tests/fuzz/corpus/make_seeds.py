#!/usr/bin/env python3
"""Writes the seed inputs of tests/fuzz/corpus/<entry>/ (run from anywhere; overwrites only the
files named here). Most entries read structured values out of their bytes (tests/fuzz/fuzz_input.h),
so each seed is spelled here as the values it hands the check, in the order the check reads them;
the bytes after the last value may be left out, as every read past the end gives 0.

Seeds named fault-* are inputs that found a fault once: each reaches the code a fix changed, so
putting the fault back makes the entry's ctest run fail on it. Findings of a fuzzing session are
added as files of their own (crash-... renamed to say what they found), not through this script."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    """The writing side of FuzzInput: each method writes what the read of the same name takes."""

    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)
        return self

    def flag(self, v):
        return self.byte(1 if v else 0)

    def range(self, lo, hi, v):
        assert lo <= v <= hi, (lo, hi, v)
        span, n = hi - lo, 0
        while span:
            span >>= 8
            n += 1
        self.b += (v - lo).to_bytes(n, "big") if n else b""
        return self

    def u64(self, v):
        self.b += struct.pack(">Q", v & (2**64 - 1))
        return self

    def any_int(self, v):
        """AnyInt through the branch that gives v."""
        if v > 2**31 - 4:
            return self.byte(1).range(0, 2, 2**31 - 1 - v)
        if v < -(2**31) + 3:
            return self.byte(0).range(0, 2, v + 2**31)
        if -100000 <= v <= 100000:
            return self.byte(3).range(-100000, 100000, v)
        return self.byte(4).u64((v & 0xFFFFFFFF) << 32)

    def text(self, max_pieces, raw):
        """Text() of raw bytes only, so the seed does not depend on the token lists."""
        raw = raw.encode("latin-1") if isinstance(raw, str) else raw
        assert len(raw) <= max_pieces
        self.range(0, max_pieces, len(raw))
        for c in raw:
            self.byte(0).byte(c)
        return self

    def mixed(self, max_pieces, count, pieces):
        """Text() of pieces that are raw characters (str) or token numbers (int)."""
        self.range(0, max_pieces, len(pieces))
        for p in pieces:
            if isinstance(p, int):
                self.byte(1).range(0, count - 1, p)
            else:
                self.byte(0).byte(ord(p))
        return self

    def tokens(self, max_pieces, count, picks):
        self.range(0, max_pieces, len(picks))
        for p in picks:
            self.byte(1).range(0, count - 1, p)
        return self


def write(entry, name, data):
    folder = os.path.join(HERE, entry)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data.b if isinstance(data, Input) else data))


# ---- http_reply_fuzzer: the first byte picks the target, the rest are its raw bytes ----------
write("http_reply_fuzzer", "reply-length", b"\x00HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n[OK:abc]")
write("http_reply_fuzzer", "reply-chunked",
      b"\x04HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n[ERR\r\n3;x=y\r\n:q]\r\n0\r\nT: v\r\n\r\n")
write("http_reply_fuzzer", "reply-continue-then-close",
      b"\x08HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nSet-Cookie: a=b\r\n\r\nbody until close")
write("http_reply_fuzzer", "text-markers", b"\x01x[ok:KEY]<URL>http://a.example/</url>\x01<url>\x01</URL>")
write("http_reply_fuzzer", "cookies-replace-expire",
      b"\x02a=1\nb=2; Max-Age=60\na=3\nb=; Max-Age=0\nc=4; Expires=Fri, 01 Jan 2100 00:00:00 GMT\nd=5; Max-Age=5")
# A day the month does not have used to be read as a day of the next month.
write("http_reply_fuzzer", "fault-expires-31-february", b"\x02a=1; Expires=Wed, 31 Feb 2021 10:00:00 GMT\nb=2")

# ---- net_fuzzer: Byte % 3 picks host text, cookie date or cookie jar ------------------------
write("net_fuzzer", "host-port", Input().byte(0).text(8, "a.ex:81"))
write("net_fuzzer", "date-rfc1123", Input().byte(1).range(0, 32, 21).range(1, 12, 10).range(1590, 2400, 2015)
      .range(0, 24, 7).range(0, 60, 28).range(0, 60, 0).byte(0))
write("net_fuzzer", "fault-date-31-february", Input().byte(1).range(0, 32, 31).range(1, 12, 2)
      .range(1590, 2400, 2021).range(0, 24, 10).range(0, 60, 0).range(0, 60, 0).byte(0))


def jar(per_host, max_bytes, hosts, received):
    i = Input().byte(2).range(0, 4, per_host).range(0, 40, max_bytes).range(0, 3, hosts)
    i.range(0, 16, len(received))
    for host, value, step in received:
        i.range(0, 4, host).byte(0)  # the whole value spelled out, no name picked
        i.mixed(8, 26, value) if isinstance(value, list) else i.text(8, value)
        i.range(0, 12, step)
    return i


# hosts: 0 "h", 1 "H", 2 "h2", 3 "h3", 4 "h4"; value tokens: 7 "Max-Age=", 8 "max-age=", 11 "-0",
# 12 "5", 15 "Expires=", 17 a date 20 s after the start, 19 31 February, 21 a date in 2100
write("net_fuzzer", "jar-replace-evict", jar(2, 40, 2, [
    (0, "a=1", 0), (1, "b=2", 1), (0, "a=3", 1), (0, "c=4", 1), (2, "z=9", 1), (3, "y=8", 1), (0, "a=5", 1)]))
write("net_fuzzer", "jar-max-age-runs-out", jar(4, 40, 3, [
    (0, ["a", "=", "1", ";", 8, 12], 0), (0, "b=2", 3), (0, ["c", "=", ";", 15, 17], 1), (0, "a=1", 12),
    (1, ["b", "=", ";", 7, 11], 0), (0, ["d", "=", ";", 15, 21, ";", 7, "0"], 0), (2, ["e", "=", ";", 15, 19], 9)]))
# A cap of 0 used to keep cookies all the same.
write("net_fuzzer", "fault-jar-cap-0", jar(0, 40, 3, [(0, "a=1", 0), (2, "b=2", 1)]))

# ---- request_fuzzer: Byte % 4 == 0 the notice request, otherwise the upload -----------------
def upload(path, huge, size, cookie="", change=None):
    i = Input().byte(1).text(6, path).byte(0 if huge else 1)
    i.range(0, 600 if huge else 3000, size)
    for v in (12, 14, 26, 9, 30, 5, 123):  # the clock: year, month, day, hour, minute, second, ms
        i.any_int(v)
    i.text(6, "").text(5, cookie)
    # The changed copy of the body for the length checks: within 64 bits.
    i.range(0, 178 + len(path) + 3, 178 + len(path) + 3)
    if huge or change is None:
        return i
    # One read of 97 bytes at a time, as many as the body takes plus the last empty one.
    head, tail = 147 + len(path), 31
    calls, piece, off, done = 0, 0, 0, 0
    while True:
        calls += 1
        n = 0
        while piece < 3:
            if piece == 1:
                k = min(97, size - done)
                done += k
                if k:
                    n = k
                    break
                piece = 2
                continue
            text = head if piece == 0 else tail
            k = min(97, text - off)
            off += k
            if off == text:
                piece, off = piece + 1, 0
            if k:
                n = k
                break
        if n == 0:
            break
    for _ in range(calls):
        i.range(1, 97, 97)
    mode, amount = change
    i.byte(mode)
    if mode == 1:
        i.range(0, size, amount)
    elif mode == 2:
        i.range(1, 5000, amount)
    return i.u64(0x5EED)


write("request_fuzzer", "upload-whole", upload("T.png", False, 1000, "sid=1", (0, 0)))
write("request_fuzzer", "upload-file-grew", upload("T.png", False, 700, "", (2, 300)))
write("request_fuzzer", "upload-file-shrank", upload("T.png", False, 2999, "", (1, 1500)))
write("request_fuzzer", "upload-bad-name", upload('a"b', False, 10))
write("request_fuzzer", "notice", Input().byte(0).text(6, "w.ex:8"))
# A file size whose body length wraps 64 bits used to give a small Content-Length.
write("request_fuzzer", "fault-multipart-length-wraps", upload("T.png", True, 0))

# ---- settings_fuzzer: for each of 12 values a flag and, when set, its text ------------------
def settings(values):
    i = Input()
    for v in values:
        i.flag(v is not None)
        if v is not None:
            i.text(5, v)
    return i.flag(True).text(4, "C:\\t")


write("settings_fuzzer", "defaults", settings([None] * 12))
write("settings_fuzzer", "all-set", settings(["1", "4", "D:\\", "2", "1", "1", "3", "1", "a.ex", "b:81", "c", "d"]))
# "+-1" used to be read as -1.
write("settings_fuzzer", "fault-plus-minus-one", settings(["+-1", "+-1", None, "+-1"] + [None] * 8))

# ---- web_fuzzer: Byte % 3 picks page size, page step or page number -------------------------
def maybe_int(i, v):
    return i.byte(1).any_int(v)


i = Input().byte(0)
maybe_int(i, 800)
maybe_int(i, 3000)
i.range(0, 4, 2)
maybe_int(i, 900)
maybe_int(i, 5000)
maybe_int(i, 1000)
maybe_int(i, 200)
write("web_fuzzer", "page-size-frames", i.flag(True).flag(True).range(0, 4, 2).flag(True).range(0, 40, 17))
# Body sizes near INT_MAX used to overflow the sum and the picture's pixel count.
i = Input().byte(0)
maybe_int(i, 2**31 - 1)
maybe_int(i, 2**31 - 1)
write("web_fuzzer", "fault-page-size-overflow", i.range(0, 4, 0).flag(True).flag(True).range(0, 4, 4)
      .flag(True).range(0, 40, 17))
# A body that moves from INT_MIN to INT_MAX used to overflow the step.
i = Input().byte(1)
i.byte(1).byte(2).any_int(-(2**31)).any_int(2**31 - 1).byte(1)  # body: moves, never fails
i.byte(1).byte(0).any_int(0).byte(1)                           # root: still
i.byte(1).range(0, 3, 0).byte(1)                               # frames: none, count true
write("web_fuzzer", "fault-page-step-overflow", i.byte(1).flag(True))
write("web_fuzzer", "page-number", Input().byte(2).text(6, " +42 "))
write("web_fuzzer", "fault-page-number-plus-minus", Input().byte(2).text(6, "+-7"))

# ---- naming_fuzzer -------------------------------------------------------------------------
def naming(run, clock, real, kind_sequential, listing=0):
    i = Input().range(0, 4, 0).range(0, 3, 0).byte(1).range(0, 5, run).range(0, 20, 0).flag(False).flag(False)
    i.range(0, 3, listing)
    i.byte(1 if real else 0)
    if real:
        i.range(1601, 9999, clock[0]).range(1, 12, clock[1]).range(1, 31, clock[2]).range(0, 23, clock[3])
        i.range(0, 59, clock[4]).range(0, 59, clock[5]).range(0, 999, clock[6]).flag(False)
    else:
        for v in clock:
            i.any_int(v)
    return i.flag(kind_sequential).range(0, 4, 2)


write("naming_fuzzer", "sequential-after-five", naming(5, (2025, 3, 2, 9, 14, 25, 301), True, True, listing=1))
write("naming_fuzzer", "date-stamp", naming(0, (2025, 3, 2, 9, 14, 25, 301), True, False))
# An hour of 24 used to give a stamp that sorts as the next day.
write("naming_fuzzer", "fault-clock-hour-24", naming(0, (2025, 3, 2, 24, 0, 0, 0), False, False))

# ---- image_writers_fuzzer ------------------------------------------------------------------
def lzw(i, colours, length, used, runs, seed):
    i.range(1, 256, colours).flag(length <= 40)
    i.range(0, 24000, length) if length > 40 else i.range(0, 40, length)
    i.range(1, colours, used).range(0, 3, runs)
    if colours < 256:
        i.byte(1)
    return i.u64(seed)


def picture(depth_index, w, h, pixels, masks=None, palette=None, colours=None):
    i = Input().range(0, 5, depth_index).range(1, 48, w).range(1, 10, h)
    if colours:
        i.byte(1).range(1, 300, len(colours) // ({0: 4, 1: 3, 2: 2}[depth_index]))
        i.b += colours
        i.u64(7 << 32)
    else:
        i.byte(2)
        i.b += pixels
    if masks is not None:
        i.byte(masks)
    if palette is not None:
        i.range(0, 1 << [32, 24, 16, 8, 4, 1][depth_index], len(palette) // 3)
        i.b += palette
    return i.range(60, 100, 90)


# No channel masks at all used to read as black in the BMP but as colours elsewhere.
write("image_writers_fuzzer", "fault-zero-masks-32",
      lzw(picture(0, 5, 3, bytes(range(60)), masks=1), 5, 30, 5, 0, 1))
write("image_writers_fuzzer", "indexed-4-short-table",
      lzw(picture(4, 7, 2, bytes([0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0]), palette=bytes(range(30))), 16, 40, 3, 1, 2))
write("image_writers_fuzzer", "237-colours-merge",
      lzw(picture(1, 48, 10, b"", colours=bytes((k * 7) % 256 for k in range(3 * 237))), 2, 24000, 2, 0, 3))
write("image_writers_fuzzer", "noise-32-merges",
      lzw(picture(0, 48, 10, random.Random(25).randbytes(48 * 10 * 4), masks=0),
          256, 3000, 256, 0, 5))
# Noise of 9 indices fills the string table several times over: clears below 8 bits a code.
write("image_writers_fuzzer", "lzw-9-colours-noise-clears",
      lzw(picture(2, 2, 1, bytes(range(4)), masks=0), 9, 24000, 9, 0, 6))
write("image_writers_fuzzer", "lzw-7-colours-long-runs",
      lzw(picture(2, 3, 3, bytes(range(24)), masks=0), 7, 20000, 7, 3, 4))

# ---- warehouse_upload_fuzzer: boundary, form shape, then piece sizes ------------------------
write("warehouse_upload_fuzzer", "valid-upload", Input().flag(True).flag(True).range(0, 3, 0).flag(False)
      .b + bytes([40] * 16))
write("warehouse_upload_fuzzer", "truncated-png", Input().flag(True).flag(True).range(0, 3, 0).flag(True)
      .range(0, 73, 33))
write("warehouse_upload_fuzzer", "damaged-png", Input().flag(True).flag(True).range(0, 3, 2).range(0, 73, 16)
      .byte(0xFF).range(0, 73, 30).byte(0x10).flag(False))
# tokens: 0 "--" boundary, 1 CRLF, 3 CRLF CRLF, 4 file disposition, 6 type, 7 the PNG: no closing boundary
write("warehouse_upload_fuzzer", "truncated-multipart", Input().flag(True).flag(False).tokens(24, 12, [0, 1, 4, 1, 6, 3, 7]))
write("warehouse_upload_fuzzer", "other-field-only", Input().flag(False).range(0, 999, 7).flag(False)
      .tokens(24, 12, [0, 1, 5, 3, 9, 1, 0, 2, 1]))

# ---- edit_fuzzer: picture size and seed, the number of steps, then per step the action, its
# values and the area that is flattened after it ----------------------------------------------
def edit_steps(w, h, steps):
    i = Input().range(1, 48, w).range(1, 40, h).byte(7).range(0, 40, len(steps))
    for action, values in steps:
        i.range(0, 18, action)
        for kind, v in values:
            if kind == "tool":
                i.range(0, 11, v)
            elif kind == "point":  # near the picture
                i.byte(1).range(-5, w + 5, v[0]).range(-5, h + 5, v[1])
            elif kind == "flag":
                i.flag(v)
        for v in (-3, -3, w + 3, h + 3):
            i.range(-3, w + 3, v)
    return i.b


def drag(a, b):
    return [(2, [("point", a), ("flag", False)]), (3, [("point", b), ("flag", False)]),
            (5, [("point", b), ("flag", False)])]


every_tool = []
for tool in range(1, 11):  # arrow to mosaic
    every_tool += [(0, [("tool", tool)])] + drag((tool, 2), (tool + 8, 15))
write("edit_fuzzer", "every-tool", edit_steps(20, 20, every_tool[:40]))
# Deleting the object being sized, between the press and the release, once left the release
# recording a change of an object no longer there.
write("edit_fuzzer", "fault-delete-during-drag", edit_steps(20, 20, [
    (0, [("tool", 3)]), *drag((2, 2), (15, 15)),
    (2, [("point", (15, 15)), ("flag", False)]), (9, []), (5, [("point", (18, 18)), ("flag", False)])]))

if __name__ == "__main__" and len(sys.argv) > 1:
    print(__doc__)
