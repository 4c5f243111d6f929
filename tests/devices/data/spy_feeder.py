# Plays another master's traffic on a Modbus ASCII line for the spy tests:
# writes the lines named on the command line to a serial device, then exits.
#   part       the master's request for two registers, then the slave's
#              answer 1 and 10
#   reply:N    a request, then pymodbus's answer of N registers 0x100 + i
#   badlrc:N   the answer of N registers with its LRC spoilt
#   noise:N    N bytes without a colon
import sys

from pymodbus.register_read_message import ReadHoldingRegistersResponse
from pymodbus.transaction import ModbusAsciiFramer


def reply(count):
    response = ReadHoldingRegistersResponse([0x100 + i for i in range(count)])
    response.unit_id = 1
    return ModbusAsciiFramer(None).buildPacket(response)


def main():
    out = b""
    for arg in sys.argv[2:]:
        kind, _, value = arg.partition(":")
        if kind == "part":
            out += b":010300000002FA\r\n:0103040001000AED\r\n"
        elif kind == "reply":
            out += b":010300000002FA\r\n" + reply(int(value))
        elif kind == "badlrc":
            line = bytearray(reply(int(value)))
            line[-3] = ord("0") if line[-3] != ord("0") else ord("1")
            out += bytes(line)
        elif kind == "noise":
            out += b"x" * int(value)
    with open(sys.argv[1], "wb", buffering=0) as line:
        line.write(out)


if __name__ == "__main__":
    main()
