scada_tests(devices UNITS DevicesUnits.h START StartDevicesUnits STOP StopDevicesUnits LIBS scada_devices)
