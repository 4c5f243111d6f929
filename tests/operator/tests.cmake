# The dialogs are driven with QTest keys and clicks.
find_package(Qt6 REQUIRED COMPONENTS Test)
scada_tests(operator UNITS OperatorUnits.h START StartOperatorUnits STOP StopOperatorUnits
            LIBS scada_operator Qt6::Test)

# The command-line login runs over a users database on the embedded engine,
# with the device tests' database helpers.
if(TARGET operator_CommandLineLogin_db_test)
  target_include_directories(operator_CommandLineLogin_db_test PRIVATE
                             ${CMAKE_CURRENT_LIST_DIR}/../devices/db)
endif()
