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
