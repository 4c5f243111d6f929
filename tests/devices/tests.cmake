# The device suites run in the sanitizer builds too, loopback and database
# ones included: the drivers' threads and buffers are what those builds check.
scada_tests(devices UNITS DevicesUnits.h START StartDevicesUnits STOP StopDevicesUnits LIBS scada_devices
            CORE_ONLY_LABELS unit gui db net)
