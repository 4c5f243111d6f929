# The device suites run in the sanitizer builds too, loopback and database
# ones included: the drivers' threads and buffers are what those builds check.
scada_tests(devices UNITS DevicesUnits.h START StartDevicesUnits STOP StopDevicesUnits LIBS scada_devices
            CORE_ONLY_LABELS unit gui db net)

# The Modbus suites and the benchmark talk to a libmodbus server in a thread
# of their own.
find_library(SCADA_LIBMODBUS modbus REQUIRED)
find_path(SCADA_LIBMODBUS_INCLUDE modbus.h PATH_SUFFIXES modbus REQUIRED)
add_library(scada_modbus_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/helpers/ModbusTestServer.cpp)
target_include_directories(scada_modbus_test_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/helpers
                           ${SCADA_LIBMODBUS_INCLUDE})
target_link_libraries(scada_modbus_test_server PUBLIC ${SCADA_LIBMODBUS})
foreach(_t IN ITEMS devices_ModbusMaster_net_test devices_ModbusFaults_net_test
                devices_SerialPorts_test devices_ModbusSerial_test devices_ModbusRun_test)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE scada_modbus_test_server)
  endif()
endforeach()
