# The live hint tests move the mouse with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
scada_tests(components UNITS ComponentsUnits.h START StartComponentsUnits STOP StopComponentsUnits LIBS scada_components Qt6::Test)
