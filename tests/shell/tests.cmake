find_package(Qt6 REQUIRED COMPONENTS Test)
scada_tests(shell UNITS ShellUnits.h START StartShellUnits STOP StopShellUnits LIBS scada_shell Qt6::Test)
# The end-to-end tests start the launcher itself.
foreach(t shell_Launcher_net_test shell_LauncherWebEngine_gui_test)
  if(TARGET ${t})
    add_dependencies(${t} Torvasso)
    target_compile_definitions(${t} PRIVATE TORVASSO_EXE="$<TARGET_FILE:Torvasso>")
  endif()
endforeach()
# The program-start tests start argv_recorder as the fetched program and sign
# it with keys of their own.
foreach(t shell_ProgramStart_test shell_ProgramStart_net_test shell_TaskProgressBar_gui_test)
  if(TARGET ${t})
    add_dependencies(${t} argv_recorder)
    target_compile_definitions(${t} PRIVATE ARGV_RECORDER_PATH="$<TARGET_FILE:argv_recorder>")
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/helpers)
  endif()
endforeach()
# cmake --install of the launcher into a prefix of the test's own.
if(TARGET Torvasso)
  add_test(NAME Launcher.InstallPutsProgramDesktopEntryAndIconInPlace
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-test-prefix
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/shell/CheckInstall.cmake)
  set_tests_properties(Launcher.InstallPutsProgramDesktopEntryAndIconInPlace PROPERTIES LABELS unit)
endif()
# The mimic window's group check finds the users database by class name.
if(TARGET shell_MnemoForm_gui_test)
  target_sources(shell_MnemoForm_gui_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/support/DataBaserDoubles.cpp)
endif()
if(TARGET shell_MainFormCommands_gui_test)
  target_sources(shell_MainFormCommands_gui_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/support/DataBaserDoubles.cpp)
endif()
# The launcher's portal links the program itself, signed.
if(TARGET shell_ScadaRuntimeLink_net_test AND TARGET ScadaRuntime)
  add_dependencies(shell_ScadaRuntimeLink_net_test ScadaRuntime)
  target_compile_definitions(shell_ScadaRuntimeLink_net_test PRIVATE
    SCADA_RUNTIME_EXE="$<TARGET_FILE:ScadaRuntime>"
    SCADA_DEMO_HRD="$<TARGET_FILE_DIR:ScadaRuntime>/Demo.hrd")
  target_include_directories(shell_ScadaRuntimeLink_net_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/helpers)
endif()
# The mimic menu's switch tags sit on real ports and station clients.
if(TARGET shell_MnemoPopup_gui_test)
  target_link_libraries(shell_MnemoPopup_gui_test PRIVATE scada_devices)
endif()
# The Shift key over a simulated tag opens the operator's simulated-value
# dialog itself.
if(TARGET shell_MainFormDoneWhen_gui_test)
  target_link_libraries(shell_MainFormDoneWhen_gui_test PRIVATE scada_operator)
endif()
