#!/usr/bin/python3
# Three DCON modules on one line for the driver's tests: 01 an 8-channel
# analogue input, 02 a digital input, 03 a relay output with read-back. Each
# command line (up to CR) is logged as "CMD <hex>" and answered at once.
# With --checksum commands must carry it and replies get it.
import argparse, os, select, sys, tty

p = argparse.ArgumentParser()
p.add_argument('tty')
p.add_argument('log')
p.add_argument('--checksum', action='store_true')
p.add_argument('--ai', default='0000,0001,0010,0100,1000,7FFF,8000,FFFF')
p.add_argument('--di', default='00A5')
p.add_argument('--readback', default='3F00')
p.add_argument('--good-first', type=int, default=0)  # faults start after N replies
p.add_argument('--bad-sum', type=int, default=0)  # a wrong digit in N replies
p.add_argument('--silent', type=int, default=0)   # no reply to N commands
a = p.parse_args()

fd = os.open(a.tty, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
log = open(a.log, 'a', buffering=1)
log.write('READY\n')
outputs = 0


def cs(text):
    return '%02X' % (sum(text.encode()) & 0xFF)


def reply(text):
    global a
    if a.checksum:
        digits = cs(text)
        if a.good_first > 0:
            a.good_first -= 1
        elif a.bad_sum > 0:
            a.bad_sum -= 1
            digits = digits[0] + ('0' if digits[1] != '0' else '1')
        text += digits
    os.write(fd, (text + '\r').encode())


line = b''
while True:
    if not select.select([fd], [], [], 1.0)[0]:
        continue
    line += os.read(fd, 256)
    while b'\r' in line:
        cmd, line = line.split(b'\r', 1)
        log.write('CMD %s\n' % cmd.hex())
        text = cmd.decode(errors='replace')
        if a.checksum:
            if len(text) < 3 or cs(text[:-2]) != text[-2:]:
                log.write('BADSUM\n')
                continue
            text = text[:-2]
        if a.silent > 0:
            a.silent -= 1
            continue
        if text == '$01A':
            reply('>' + ''.join(a.ai.split(',')))
        elif text == '@02':
            reply('>' + a.di)
        elif text == '@03':
            reply('>' + a.readback)
        elif text.startswith('#0300') and len(text) == 7:
            outputs = int(text[5:], 16)
            log.write('OUT %02X\n' % outputs)
            reply('>')
