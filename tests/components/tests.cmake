# The live hint tests move the mouse with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
# The sanitizer runs keep the loopback tests too: the sound download is
# destroyed while it trickles.
scada_tests(components UNITS ComponentsUnits.h START StartComponentsUnits STOP StopComponentsUnits LIBS scada_components Qt6::Test
            CORE_ONLY_LABELS unit gui net)
# The lamp's rights cases need the users database stand-in of the core tests.
if(TARGET components_SLights2_gui_test)
  target_sources(components_SLights2_gui_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/support/DataBaserDoubles.cpp)
endif()
# The writing controls' rights cases use the same stand-in.
foreach(t components_SCheckBox_gui_test components_SpeedButton_gui_test components_SLines_gui_test)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/support/DataBaserDoubles.cpp)
  endif()
endforeach()
# The sound download finds the database server's address by the same stand-in.
if(TARGET components_ScadaMediaDownload_net_test)
  target_sources(components_ScadaMediaDownload_net_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/support/DataBaserDoubles.cpp)
endif()
