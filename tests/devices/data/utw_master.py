#!/usr/bin/python3
# A Unitelway line master for the station's tests: it polls DLE ENQ over
# its address list, acknowledges the station's request frames, answers
# UNI-TE word reads and writes from its own table, and logs what it saw:
#   READY
#   FRAME <raw hex> SUM ok|bad      a frame from the station
#   ANSWER <hex>                    the station's answer to our response
#   POLLREPLY <hex>                 the station's answer to a poll while waiting
#   TABLE <addr> <value>            after each write
# Switches put faults in (each counts down the first N exchanges).
import argparse, os, select, sys, termios, time, tty

DLE, STX, ENQ, ACK, NAK, EOT = 0x10, 0x02, 0x05, 0x06, 0x15, 0x04

p = argparse.ArgumentParser()
p.add_argument('tty')
p.add_argument('log')
p.add_argument('--polls', default='1')            # addresses polled, comma separated
p.add_argument('--words', default='')             # addr=value,... (hex values)
p.add_argument('--poll-wait', type=float, default=0.02)
p.add_argument('--delay', type=float, default=0.02)  # before a response (a purge must not take it)
p.add_argument('--nak', type=int, default=0)      # NAK the first N requests
p.add_argument('--bad-sum', type=int, default=0)  # wrong checksum in N responses
p.add_argument('--silent', type=int, default=0)   # ACK, then no response, N times
p.add_argument('--wrong-code', type=int, default=0)
p.add_argument('--short', type=int, default=-1)   # words in a read response
p.add_argument('--polls-waiting', type=int, default=0)  # polls before each response
p.add_argument('--quiet', action='store_true')    # never polls
a = p.parse_args()

polls = [int(x, 0) for x in a.polls.split(',') if x]
table = {}
for item in a.words.split(','):
    if item:
        k, v = item.split('=')
        table[int(k, 0)] = int(v, 16)
fd = os.open(a.tty, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
log = open(a.log, 'a', buffering=1)
log.write('READY\n')


def read(n, timeout):
    out = b''
    end = time.monotonic() + timeout
    while len(out) < n:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        out += os.read(fd, n - len(out))
    return out


def byte(timeout):
    b = read(1, timeout)
    return b[0] if b else None


def send(data):
    os.write(fd, bytes(data))


def read_frame():
    """After DLE STX: address, length, header, data undoubled, checksum."""
    raw = [DLE, STX]
    head = read(2, 0.5)
    if len(head) < 2:
        return None, raw, False
    raw += list(head)
    length = head[1]
    hdr = read(6, 0.5)
    raw += list(hdr)
    data = []
    while len(data) < length - 6:
        b = byte(0.5)
        if b is None:
            return None, raw, False
        raw.append(b)
        if b == DLE:
            raw.append(byte(0.5))
        data.append(b)
    s = byte(0.5)
    raw.append(s if s is not None else 0)
    ok = s is not None and s == sum(raw[:-1]) & 0xFF
    return data, raw, ok


def response(addr, payload, bad):
    body = [0x20, 0x00, 0xFE, 0x00, 0x00, 0x00] + payload
    f = [DLE, STX, addr, len(body)]
    for i, b in enumerate(body):
        f.append(b)
        if i >= 6 and b == DLE:
            f.append(DLE)
    s = sum(f) & 0xFF
    f.append((s + 1) & 0xFF if bad else s)
    return f


def answer(addr, data):
    global table
    if data[0] == 0x37:
        w = data[4] | data[5] << 8
        v = data[8] | data[9] << 8
        table[w] = v
        log.write('TABLE %d %04X\n' % (w, v))
        return [0xFE]
    if data[0] == 0x36:
        w = data[4] | data[5] << 8
        n = data[6] | data[7] << 8
        if a.short >= 0:
            n = a.short
        out = [0x66, 0x07]
        for i in range(n):
            v = table.get(w + i, 0)
            out += [v & 0xFF, v >> 8]
        return out
    return [0xFD]


while True:
    if a.quiet:
        time.sleep(0.05)
        continue
    for addr in polls:
        send([DLE, ENQ, addr])
        b = byte(a.poll_wait)
        if b != DLE:
            continue
        if byte(0.2) != STX:
            continue
        data, raw, ok = read_frame()
        log.write('FRAME %s SUM %s\n' % (bytes(raw).hex(), 'ok' if ok else 'bad'))
        if data is None or not ok:
            send([NAK])
            continue
        if a.nak > 0:
            a.nak -= 1
            send([NAK])
            continue
        send([ACK])
        payload = answer(addr, data)
        if a.silent > 0:
            a.silent -= 1
            continue
        tries = 5
        if a.wrong_code > 0:
            a.wrong_code -= 1
            payload = [0xFD] + payload[1:]
            tries = 1  # the station answers no broken message
        bad = a.bad_sum > 0
        if bad:
            a.bad_sum -= 1
        for _ in range(a.polls_waiting):
            time.sleep(a.delay)
            # Polled again until answered, as the purge may take a poll.
            for attempt in range(5):
                send([DLE, ENQ, addr])
                r = byte(0.1)
                if r is not None:
                    break
            log.write('POLLREPLY %02X\n' % (r if r is not None else 0xFF))
        time.sleep(a.delay)
        frame = response(addr, payload, bad)
        # Sent again while unanswered: a response that came together with our
        # ACK goes in the station's purge.
        for attempt in range(tries):
            send(frame)
            r = byte(0.04)
            if r is not None:
                log.write('ANSWER %02X\n' % r)
                break
