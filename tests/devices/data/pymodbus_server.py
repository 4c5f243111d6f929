# A pymodbus slave for the Modbus adapter tests: holding and input registers
# 0..99 hold 0x3000 + i. Modes: rtu-tcp (RTU frames on a TCP server),
# rtu-serial and ascii-serial (on a serial device path).
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer, StartTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer


def main():
    mode, where = sys.argv[1], sys.argv[2]
    values = [0x3000 + i for i in range(100)]
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values),
                               ir=ModbusSequentialDataBlock(0, values),
                               co=ModbusSequentialDataBlock(0, [0] * 100),
                               di=ModbusSequentialDataBlock(0, [0] * 100),
                               zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    if mode == "rtu-tcp":
        StartTcpServer(context=context, address=("127.0.0.1", int(where)),
                       framer=ModbusRtuFramer)
    else:
        framer = ModbusRtuFramer if mode == "rtu-serial" else ModbusAsciiFramer
        StartSerialServer(context=context, framer=framer, port=where,
                          baudrate=115200, timeout=0.01)


if __name__ == "__main__":
    main()
