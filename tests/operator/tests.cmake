# The dialogs are driven with QTest keys and clicks.
find_package(Qt6 REQUIRED COMPONENTS Test)
scada_tests(operator UNITS OperatorUnits.h START StartOperatorUnits STOP StopOperatorUnits
            LIBS scada_operator Qt6::Test)
