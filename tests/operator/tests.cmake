# The dialogs are driven with QTest keys and clicks.
find_package(Qt6 REQUIRED COMPONENTS Test)
scada_tests(operator UNITS OperatorUnits.h START StartOperatorUnits STOP StopOperatorUnits
            LIBS scada_operator Qt6::Test)
# ScadaRuntime's end-to-end tests start the program over copies of its demo;
# the demo's simulator needs the device families, as the program does.
if(TARGET operator_ScadaRuntime_gui_test AND TARGET ScadaRuntime)
  add_dependencies(operator_ScadaRuntime_gui_test ScadaRuntime)
  target_compile_definitions(operator_ScadaRuntime_gui_test PRIVATE
    SCADA_RUNTIME_EXE="$<TARGET_FILE:ScadaRuntime>"
    SCADA_DEMO_HRD="$<TARGET_FILE_DIR:ScadaRuntime>/Demo.hrd")
endif()

# The command-line login runs over a users database on the embedded engine,
# with the device tests' database helpers; its program suite starts
# ScadaRuntime.
foreach(_t operator_CommandLineLogin_db_test operator_ScadaRuntimeLogin_db_test)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../devices/db)
  endif()
endforeach()
if(TARGET operator_ScadaRuntimeLogin_db_test AND TARGET ScadaRuntime)
  add_dependencies(operator_ScadaRuntimeLogin_db_test ScadaRuntime)
  target_compile_definitions(operator_ScadaRuntimeLogin_db_test PRIVATE
    SCADA_RUNTIME_EXE="$<TARGET_FILE:ScadaRuntime>")
endif()
