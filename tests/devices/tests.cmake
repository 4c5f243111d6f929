# The device suites run in the sanitizer builds too, loopback and database
# ones included: the drivers' threads and buffers are what those builds check.
scada_tests(devices UNITS DevicesUnits.h START StartDevicesUnits STOP StopDevicesUnits LIBS scada_devices
            CORE_ONLY_LABELS unit gui db net)

# A client library lacking one entry point, for the loader's refusal.
if(TARGET devices_SqlStatement_db_test)
  add_library(fbclient_stub SHARED ${CMAKE_CURRENT_LIST_DIR}/db/helpers/fbclient_stub.c)
  set_target_properties(fbclient_stub PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  add_dependencies(devices_SqlStatement_db_test fbclient_stub)
  target_compile_definitions(devices_SqlStatement_db_test PRIVATE FBCLIENT_STUB_PATH="$<TARGET_FILE:fbclient_stub>")
endif()

# The schema suites once more against a Firebird server the test starts.
foreach(t devices_HistorySchema_db_test devices_UsersSchema_db_test)
  if(TARGET ${t})
    gtest_discover_tests(${t} DISCOVERY_TIMEOUT 60 TEST_SUFFIX ".server"
      PROPERTIES LABELS db TIMEOUT 300 ENVIRONMENT "SCADA_FB_SERVER=1")
  endif()
endforeach()

# The Modbus suites and the benchmark talk to a libmodbus server in a thread
# of their own.
find_library(SCADA_LIBMODBUS modbus REQUIRED)
find_path(SCADA_LIBMODBUS_INCLUDE modbus.h PATH_SUFFIXES modbus REQUIRED)
add_library(scada_modbus_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/helpers/ModbusTestServer.cpp)
target_include_directories(scada_modbus_test_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/helpers
                           ${SCADA_LIBMODBUS_INCLUDE})
target_link_libraries(scada_modbus_test_server PUBLIC ${SCADA_LIBMODBUS})
foreach(_t IN ITEMS devices_ModbusMaster_net_test devices_ModbusFaults_net_test
                devices_SerialPorts_test devices_ModbusSerial_test devices_ModbusRun_test
                devices_ModbusSpy_test devices_Scales_test devices_ModbusPlus_net_test
                devices_MBServer_net_test devices_MBServerThreads_test)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE scada_modbus_test_server)
  endif()
endforeach()

# The Modbus Plus suite loads the stand-in library from its own folder, and a
# library with "ncb_open" alone for the stubs of the rest.
if(TARGET devices_ModbusPlus_net_test)
  add_library(netlib_open_only SHARED ${CMAKE_CURRENT_LIST_DIR}/modbus/helpers/netlib_open_only.c)
  set_target_properties(netlib_open_only PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  add_dependencies(devices_ModbusPlus_net_test netlib netlib_open_only)
  set_target_properties(devices_ModbusPlus_net_test PROPERTIES BUILD_RPATH "$ORIGIN")
  target_link_options(devices_ModbusPlus_net_test PRIVATE "-Wl,--enable-new-dtags")
  target_compile_definitions(devices_ModbusPlus_net_test PRIVATE
                             NETLIB_OPEN_ONLY_PATH="$<TARGET_FILE:netlib_open_only>")
endif()

# The Unitelway, DCON and recorder suites talk to Python peers on pty pairs,
# the SMS sender's suites to the fake modem on socat's pseudo-terminals.
foreach(_t IN ITEMS devices_UTWDevice_test devices_Nudams_test devices_ProMTec_test
                    devices_SMSSend_net_test devices_SMSThreads_test)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/helpers)
  endif()
endforeach()

# The station client suite runs its server station in a host program of its own.
if(TARGET devices_StationClient_net_test)
  add_executable(station_host ${CMAKE_CURRENT_LIST_DIR}/station/helpers/StationHost.cpp)
  target_link_libraries(station_host PRIVATE scada_devices)
  set_target_properties(station_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  add_dependencies(devices_StationClient_net_test station_host)
  target_compile_definitions(devices_StationClient_net_test PRIVATE
                             STATION_HOST_PATH="$<TARGET_FILE:station_host>")
endif()

# The Python peer's suite runs its server station in a plant application host
# that loads a project file.
if(TARGET devices_StationPeerPy_db_test)
  add_executable(station_project_host ${CMAKE_CURRENT_LIST_DIR}/station/helpers/StationProjectHost.cpp)
  target_link_libraries(station_project_host PRIVATE scada_devices)
  set_target_properties(station_project_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  add_dependencies(devices_StationPeerPy_db_test station_project_host)
  target_include_directories(devices_StationPeerPy_db_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/helpers)
  target_compile_definitions(devices_StationPeerPy_db_test PRIVATE
                             STATION_PROJECT_HOST_PATH="$<TARGET_FILE:station_project_host>")
endif()
