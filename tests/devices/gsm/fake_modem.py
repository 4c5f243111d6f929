#!/usr/bin/python3
"""A GSM modem on a pseudo-terminal for the SMS sender's tests.

Usage: fake_modem.py TTY MODEFILE LOGFILE

Answers AT commands one CR-ended line at a time, echoing until "ATE0". After
"AT+CMGS=n" it gives the "> " prompt, takes the PDU up to 0x1A and answers
"+CMGS:"; "AT+CUSD=1,..." is answered OK and then "+CUSD:". Each event goes
to LOGFILE as one line ("CMD <line>", "PDU <hex>", "SMS <json of gammu's
decoding>"). MODEFILE holds key=value lines, read before every answer:
  pdu_error=N    answer the next N PDUs with "+CMS ERROR: 500"
  ussd_error=1   answer every USSD request with "ERROR"
  ussd_answer=S  the second field of "+CUSD:" (default: 7-bit "Balance 12.50")
  ussd_dcs=N     its third field (default 15)
  rssi=N         send "^RSSI:N" once for each new value
  echo_off=1     never echo
"""
import json
import os
import select
import sys
import time

try:
    import gammu
except ImportError:  # the tests then find no SMS lines
    gammu = None

tty, mode_path, log_path = sys.argv[1:4]
fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
log = open(log_path, "a", buffering=1)
echo = True
buf = b""
sent_rssi = None
pdu_errors_used = 0
cmgs_count = 0


def modes():
    out = {}
    try:
        with open(mode_path) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    out[k] = v
    except OSError:
        pass
    return out


def send(data):
    os.write(fd, data)


def record(kind, text):
    log.write("%s %s\n" % (kind, text))


def decode(pdu_hex):
    if gammu is None:
        return
    try:
        sms = gammu.DecodePDU(bytes.fromhex(pdu_hex))
        record("SMS", json.dumps({
            "Number": sms["Number"], "Text": sms["Text"],
            "UDH": sms["UDH"]["Type"], "ID": sms["UDH"]["ID8bit"],
            "Part": sms["UDH"]["PartNumber"], "Parts": sms["UDH"]["AllParts"],
            "Coding": sms["Coding"], "SMSC": sms["SMSC"]["Number"]},
            ensure_ascii=False))
    except Exception as e:  # noqa: BLE001 - the tests read the failure
        record("BAD", "%s %s" % (pdu_hex, e))


def read_pdu():
    data = b""
    deadline = time.time() + 5
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if not r:
            continue
        chunk = os.read(fd, 4096)
        data += chunk
        if b"\x1a" in data:
            pdu, rest = data.split(b"\x1a", 1)
            return pdu.decode("ascii", "replace"), rest
    return data.decode("ascii", "replace"), b""


def answer(line):
    global echo, pdu_errors_used, cmgs_count, buf
    m = modes()
    record("CMD", line)
    upper = line.upper()
    if upper == "ATE0":
        echo = False
        send(b"\r\nOK\r\n")
    elif upper in ("AT", "AT^CURC=1", "AT+CMGF=0", "AT^RESET") or upper.startswith("ATE"):
        send(b"\r\nOK\r\n")
    elif upper.startswith("AT+CMGS="):
        send(b"\r\n> ")
        pdu, rest = read_pdu()
        buf = rest + buf
        record("PDU", pdu)
        if int(m.get("pdu_error", "0")) > pdu_errors_used:
            pdu_errors_used += 1
            send(b"\r\n+CMS ERROR: 500\r\n")
        else:
            cmgs_count += 1
            send(b"\r\n+CMGS: %d\r\n\r\nOK\r\n" % cmgs_count)
        # Decoded after the answer: the sender's read time-out is short.
        decode(pdu)
    elif upper.startswith("AT+CUSD="):
        if m.get("ussd_error") == "1":
            send(b"\r\nERROR\r\n")
            return
        send(b"\r\nOK\r\n")
        time.sleep(0.02)
        text = m.get("ussd_answer", "C2303BEC1E97413199AB0603")
        dcs = m.get("ussd_dcs", "15")
        send(('\r\n+CUSD: 0,"%s",%s\r\n' % (text, dcs)).encode("ascii"))
    else:
        send(b"\r\nERROR\r\n")


while True:
    m = modes()
    rssi = m.get("rssi")
    if rssi is not None and rssi != sent_rssi:
        sent_rssi = rssi
        send(("\r\n^RSSI:%s\r\n" % rssi).encode("ascii"))
    r, _, _ = select.select([fd], [], [], 0.05)
    if not r:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    buf += chunk
    while b"\r" in buf:
        raw, buf = buf.split(b"\r", 1)
        raw = raw.replace(b"\x1a", b"").replace(b"\n", b"")
        if echo and m.get("echo_off") != "1":
            send(raw + b"\r")
        if raw.strip():
            answer(raw.decode("ascii", "replace").strip())
