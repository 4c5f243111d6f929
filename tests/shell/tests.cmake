scada_tests(shell UNITS ShellUnits.h START StartShellUnits STOP StopShellUnits LIBS scada_shell)
# The end-to-end tests start the launcher itself.
foreach(t shell_Launcher_net_test shell_LauncherWebEngine_gui_test)
  if(TARGET ${t})
    add_dependencies(${t} Torvasso)
    target_compile_definitions(${t} PRIVATE TORVASSO_EXE="$<TARGET_FILE:Torvasso>")
  endif()
endforeach()
