#!/usr/bin/env python3
"""A station of its own against a server station's data server.

Written from the wire format alone (struct and zlib, nothing else): typed
values little-endian, strings as an int32 length and cp1251 bytes, the
property records of an object, memory images and their change records, and
the replies 1, 3, 7, 17 and 28 as one whole zlib stream each.

Usage: station_peer.py <port> <log> <virtual device ID> <second device ID>

Writes "READY" first, then one line per check, "OK <name>" or
"FAIL <name>: <why>", and "DONE" at the end.
"""

import datetime
import socket
import struct
import sys
import time
import zlib

PORT = int(sys.argv[1])
LOG = open(sys.argv[2], "w", buffering=1)
VIRT_ID = int(sys.argv[3])
SECOND_ID = int(sys.argv[4])


def log(line):
    LOG.write(line + "\n")


def check(name, ok, why=""):
    log(("OK " if ok else "FAIL ") + name + ("" if ok else ": " + why))
    return ok


# ---- values on the wire

def i8(v):
    return struct.pack("<B", v)


def i16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


def dbl(v):
    return struct.pack("<d", v)


def string(text):
    b = text.encode("cp1251") if isinstance(text, str) else text
    return i32(len(b)) + b


END_MARK = i8(0) + string(b"\x00")


def prop_string(name, value):
    """A property record of kind 10 (long string)."""
    return i8(10) + string(name) + string(value)


def tdatetime_now():
    """The local time as days since 1899-12-30."""
    delta = datetime.datetime.now() - datetime.datetime(1899, 12, 30)
    return delta.days + delta.seconds / 86400.0 + delta.microseconds / 86400e6


class Buffer:
    """Reads packed values from bytes already received."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short data at %d (+%d of %d)" % (self.pos, n, len(self.data)))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def dbl(self):
        return struct.unpack("<d", self.take(8))[0]

    def string(self):
        n = self.i32()
        return self.take(n) if n > 0 else b""

    def at_end(self):
        return self.pos == len(self.data)


def read_variant(b):
    code = b.i32()
    if code in (0, 1):
        return None
    if 2 <= code <= 5:
        return b.dbl()
    return b.string()


def read_object(b):
    """One object record: its property records up to the end mark. Nested
    object records (kind 7) do not occur in the records read here."""
    props = {}
    while True:
        kind = b.u8()
        name = b.string()
        if kind == 0 and name == b"\x00":
            return props
        key = name.decode("cp1251")
        if kind in (1, 2, 3, 6, 9):
            props[key] = b.i32()
        elif kind == 4:
            props[key] = b.dbl()
        elif kind == 16:
            props[key] = b.i64()
        elif kind in (5, 10, 11):
            props[key] = b.string()
        elif kind == 12:
            props[key] = read_variant(b)
        elif kind == 7:
            raise ValueError("nested object %s" % key)
        else:
            props[key] = None


ITEM_WIDTH = {0: 1, 1: 2, 2: 4, 3: 4}  # memByte, memWord, memDword, memFloat


class Image:
    """A device memory image as the device tree carries it: the memory is a
    collection of blocks, so its object record is followed by the block
    count and a record per block."""

    def __init__(self, b):
        props = read_object(b)
        self.width = ITEM_WIDTH.get(props.get("ItemType", 1), 2)
        self.blocks = []
        for _ in range(b.i32()):
            block = read_object(b)
            self.blocks.append((block.get("AddresBegin", 0), block.get("AddresEnd", 0)))
        self.byte_order = b.u8()
        for _ in range(4):
            for _ in range(b.i32()):
                b.i32()
                b.string()
        n = b.i32()
        self.data = bytearray(b.take(n))
        self.quality = b.i32()

    def word(self, index):
        off = index * self.width
        return struct.unpack("<H", bytes(self.data[off:off + 2]))[0]

    def receive_changes(self, b):
        """A change record; the number of blocks that came."""
        self.quality = b.u8()
        came = 0
        for _ in self.blocks:
            marker = b.u8()
            if marker == 0:
                continue
            begin = self.blocks[marker - 1][0]
            n = b.u16()
            part = b.take(n)
            b.u8()  # the block's quality
            off = begin * self.width
            self.data[off:off + n] = part
            came += 1
        return came


# ---- a connection

class Peer:
    def __init__(self, tries=300):
        last = None
        for _ in range(tries):
            try:
                self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                break
            except OSError as e:
                last = e
                time.sleep(0.05)
        else:
            raise last
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.closed = False

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, timeout):
        if self.closed:
            return False
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            self.closed = True
            return False
        if not chunk:
            self.closed = True
            return False
        self.buf += chunk
        return True

    def recv(self, n, timeout=10):
        end = time.time() + timeout
        while len(self.buf) < n:
            if not self._fill(max(0.01, end - time.time())) and (self.closed or time.time() >= end):
                raise IOError("%d of %d bytes" % (len(self.buf), n))
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def recv_string(self):
        n = struct.unpack("<i", self.recv(4))[0]
        return self.recv(n) if n > 0 else b""

    def recv_zlib(self, timeout=10):
        """One whole zlib stream; the bytes after it stay for the next read."""
        z = zlib.decompressobj()
        out = b""
        end = time.time() + timeout
        while not z.eof:
            if not self.buf and not self._fill(max(0.01, end - time.time())):
                if self.closed or time.time() >= end:
                    raise IOError("zlib stream cut")
                continue
            out += z.decompress(self.buf)
            self.buf = z.unused_data
        return out

    def sees_close(self, timeout=10):
        """True when the server ends the connection; the bytes seen before."""
        end = time.time() + timeout
        while not self.closed and time.time() < end:
            self._fill(max(0.01, end - time.time()))
        return self.closed

    def wait_data(self, keep, timeout=15):
        """Waits for bytes while keep sends keep-alives (5), so that the
        other station does not go idle meanwhile."""
        end = time.time() + timeout
        while not self.buf and not self.closed and time.time() < end:
            if not self._fill(0.5):
                keep.send(i8(5))

    def quiet(self, seconds):
        return not self.buf and not self._fill(seconds)

    def close(self):
        self.sock.close()


def station(computer=None):
    """A station connection: "!" and the first poll go in one send."""
    p = Peer()
    p.send(b"!" + i8(0))
    poll = read_poll(p)
    if computer is not None:
        p.send(i8(1) + string(computer))
        tree = Buffer(p.recv_zlib())
        return p, poll, tree
    return p, poll, None


def read_poll(p):
    b = Buffer(p.recv(1 + 8 + 4 + 1))
    reply = {"zero": b.u8(), "time": b.dbl(), "age": b.i32(), "command": b.u8()}
    reply["text"] = p.recv_string() if reply["command"] != 0 else b""
    return reply


def read_tree(b):
    """A level of the device tree: (name, id, class, image, children) each."""
    out = []
    for _ in range(b.i32()):
        name = b.string().decode("cp1251")
        ident = b.i32()
        cls = b.string().decode("cp1251")
        image = Image(b) if b.u8() else None
        out.append((name, ident, cls, image, read_tree(b)))
    return out


def read_change_block(b, images):
    ident = b.i32()
    changed = b.u8()
    came = 0
    if changed:
        came = images[ident].receive_changes(b)
    counters = [b.i32() for _ in range(4)]
    return ident, changed, came, counters


def write_batch(device, records):
    """19, one 9 per (kind, address, value, mask), 13."""
    out = i8(19) + i32(device)
    for kind, address, value, mask in records:
        out += i8(9) + i32(device) + i16(kind) + i32(address) + i32(value) + i16(0) + i32(mask)
    return out + i8(13) + i32(device)


def login(name, password, claimed_rights="4095"):
    """Request 15: the user's record (its class, property records, the end
    mark, the item's extra data and no children), the login time and the
    typed password."""
    record = string("TUserObject")
    record += prop_string("Name", name) + prop_string("RIGHTS", claimed_rights)
    record += prop_string("FIO", "Пітон") + prop_string("PROG", "station_peer")
    record += prop_string("HOST", "py-peer") + END_MARK
    record += i8(0) + string("")  # expanded flag, owner path
    record += i32(0)  # children
    return i8(15) + record + dbl(tdatetime_now()) + string(password)


def connection_list(p):
    p.send(i8(67))
    count = p.recv(1)[0]
    entries = []
    for _ in range(count):
        ident = struct.unpack("<i", p.recv(4))[0]
        user = p.recv_string().decode("cp1251")
        address = p.recv_string().decode("cp1251")
        entries.append((ident, user, address))
    return count, entries


def status_lines(p):
    lines = []
    while True:
        try:
            lines.append(p.recv_string().decode("cp1251"))
        except IOError:
            return lines


def changes(p, images, device):
    p.send(i8(3) + i32(device))
    b = Buffer(p.recv_zlib())
    block = read_change_block(b, images)
    return block, b.at_end()


def dos_year(age):
    return 1980 + ((age >> 25) & 0x7F)


def main():
    log("READY")
    # The status query: length-prefixed lines, then the server closes.
    q = Peer()
    q.send(b"??")
    lines = status_lines(q)
    check("status.users", lines[:1] == ["UsersCount=0\r\n"], repr(lines))
    check("status.start", len(lines) == 3 and lines[1].startswith("StartTime=")
          and lines[1].endswith("\r\n"), repr(lines))
    work = lines[2] if len(lines) == 3 else ""
    check("status.work", work.startswith("WorkTime=") and work.endswith("\r\n")
          and len(work[9:-2].split(":")) == 3
          and all(x.isdigit() and len(x) >= 2 for x in work[9:-2].split(":")), repr(work))
    check("status.closed", q.closed)
    q.close()

    # "?X": no answer, closed; a junk first byte: the same.
    for name, first in (("query.unknown", b"?X"), ("first.junk", b"Z")):
        q = Peer()
        q.send(first)
        closed = q.sees_close()
        check(name, closed and not q.buf, repr(q.buf))
        q.close()

    # A station: the poll layout, then the hello with the device tree.
    a, poll, tree = station("py-peer")
    check("poll.layout", poll["zero"] == 0 and poll["command"] == 0, repr(poll))
    check("poll.time", abs(poll["time"] - tdatetime_now()) < 5.0 / 86400, repr(poll))
    check("poll.age", dos_year(poll["age"]) >= 2020, "%d" % poll["age"])
    top = read_tree(tree)
    names = [(n, i, c) for n, i, c, _, _ in top]
    check("hello.devices", names == [("Virt", VIRT_ID, "THWVirtualDevice"),
                                     ("Second", SECOND_ID, "THWVirtualDevice")], repr(names))
    check("hello.children", all(not ch for _, _, _, _, ch in top))
    check("hello.images", all(img is not None and img.blocks for _, _, _, img, _ in top))
    settings = [tree.dbl() for _ in range(4)] + [tree.i32(), tree.i32()]
    check("hello.tail", tree.at_end() and settings[5] == 0, repr(settings))
    images = {i: img for _, i, _, img, _ in top}

    # The snapshot of tags and labels, then the three more roots.
    a.send(i8(7))
    tags = a.recv_zlib()
    check("tags.roots", tags.startswith(string("TTagsRoot")) and string("TAccocLabRoot") in tags
          and string("Counter") in tags and string("TTag") in tags, repr(tags[:64]))
    a.send(i8(17))
    roots = a.recv_zlib()
    order = [roots.find(string(c)) for c in ("TManualCtrlRoot", "TReceptsRoot", "TTrandsRoot")]
    check("roots.more", order[0] == 0 and order[0] < order[1] < order[2], repr(order))

    # The first change reply carries the image; the server's program moves
    # the counter, so a later one carries it again with another value.
    (ident, changed, came, _), whole = changes(a, images, VIRT_ID)
    check("changes.first", ident == VIRT_ID and changed == 1 and came >= 1 and whole,
          repr((ident, changed, came, whole)))
    first = images[VIRT_ID].word(0)
    moved = False
    for _ in range(40):
        time.sleep(0.1)
        (ident, changed, _, _), _ = changes(a, images, VIRT_ID)
        if changed and images[VIRT_ID].word(0) != first:
            moved = True
            break
    check("changes.notice", moved, "counter stayed %d" % first)
    a.send(i8(3) + i32(987654))
    check("changes.unknown", a.recv_zlib() == b"")

    # Pushes: a second station asks for period 0 and sends nothing more; the
    # server answers with all devices' changes after each wait.
    b_peer, _, b_tree = station("py-push")
    b_images = {i: img for _, i, _, img, _ in read_tree(b_tree)}
    b_peer.send(i8(26) + i32(0))
    b_peer.wait_data(a)
    pushed = Buffer(b_peer.recv_zlib(timeout=15))
    blocks = [read_change_block(pushed, b_images), read_change_block(pushed, b_images)]
    check("push.all", [x[0] for x in blocks] == [VIRT_ID, SECOND_ID] and pushed.at_end(),
          repr(blocks))
    b_peer.wait_data(a)
    pushed = Buffer(b_peer.recv_zlib(timeout=15))
    check("push.again", pushed.i32() == VIRT_ID)
    b_peer.close()

    # An anonymous write is refused: the word stays.
    a.send(write_batch(VIRT_ID, [(2, 5, 0x55AA, 0xFFFF)]))
    time.sleep(0.3)
    changes(a, images, VIRT_ID)
    check("write.refused", images[VIRT_ID].word(5) == 0, "%#x" % images[VIRT_ID].word(5))

    # A wrong password logs nobody in.
    a.send(login("ivan", "wrong-pw"))
    count, entries = connection_list(a)
    check("login.wrong", count == len(entries) >= 1 and all(u == "" for _, u, _ in entries),
          repr(entries))
    # The right one: the user shows in the list and the status text.
    a.send(login("ivan", "ivan-pw"))
    count, entries = connection_list(a)
    check("login.list", count == len(entries)
          and [(u, ad) for _, u, ad in entries if u] == [("ivan", "127.0.0.1")], repr(entries))
    q = Peer()
    q.send(b"??")
    lines = status_lines(q)
    q.close()
    check("status.login", lines[:1] == ["UsersCount=1\r\n"] and len(lines) == 4
          and "NAME=ivan;" in lines[1] and "IP_REMOTE=127.0.0.1;" in lines[1], repr(lines))

    # Now the write lands, masked.
    a.send(write_batch(VIRT_ID, [(2, 5, 0x55AA, 0xFFFF), (2, 5, 0x1234, 0x00FF)]))
    landed = False
    for _ in range(40):
        changes(a, images, VIRT_ID)
        if images[VIRT_ID].word(5) == 0x5534:
            landed = True
            break
        time.sleep(0.05)
    check("write.masked", landed, "%#x" % images[VIRT_ID].word(5))

    # The list with three stations: the pushing one has gone by now.
    for _ in range(50):
        if connection_list(a)[0] == 1:
            break
        time.sleep(0.1)
    x, _, _ = station()
    y, _, _ = station()
    time.sleep(0.3)
    count, entries = connection_list(a)
    check("list.three", count == 3 == len(entries)
          and [u for _, u, _ in entries].count("ivan") == 1
          and all(ad == "127.0.0.1" for _, _, ad in entries)
          and len(set(i for i, _, _ in entries)) == 3, repr(entries))
    # y sends nothing more after its first poll: the server ends it after
    # its time-out, while a's keep-alives keep a.
    x.close()
    end = time.time() + 20
    while not y.closed and time.time() < end:
        if not y._fill(0.5):
            a.send(i8(5))
    check("idle.closed", y.closed and not y.buf, repr(y.buf))
    y.close()

    # A request 5 answers nothing and keeps the connection.
    a.send(i8(5))
    check("keepalive.quiet", a.quiet(0.5))
    a.send(i8(0))
    check("keepalive.poll", read_poll(a)["zero"] == 0)

    # An unknown code ends its connection; 34 ends the station's.
    c, _, _ = station()
    c.send(i8(99))
    check("unknown.closed", c.sees_close())
    c.close()
    a.send(i8(34))
    check("leave.closed", a.sees_close())
    a.close()
    log("DONE")


try:
    main()
except Exception as e:  # the test reads the line and fails
    import traceback
    log("FAIL exception: %r %s" % (e, traceback.format_exc().replace("\n", " | ")))
    log("DONE")
