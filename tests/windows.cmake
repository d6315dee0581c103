# The Windows program's own tests under Wine: the stand-in for MPlayer and LAME, cross-built.
add_executable(fake_tool fake_tool.cc)
target_compile_options(fake_tool PRIVATE ${AIRTROVE_WARNINGS})

# airtrove.exe itself, with the stand-in tools in Wine's Windows folder.
# Its cases share that folder: one at a time. They run as a scheduled run does, without a
# display (a message box would wait for a user): in a Wine prefix of their own, whose desktop was
# never opened on one.
set(AIRTROVE_TEST_PROPERTIES RESOURCE_LOCK windows_folder
  ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WINEPREFIX=set:${CMAKE_BINARY_DIR}/wineprefix-headless")
airtrove_add_test(whole_job_test whole_job_win32_test.cc)
unset(AIRTROVE_TEST_PROPERTIES)
add_dependencies(whole_job_test airtrove fake_tool)

# Closes another program's window as its close box does.
add_executable(close_window close_window.cc)
target_compile_options(close_window PRIVATE ${AIRTROVE_WARNINGS})
target_link_options(close_window PRIVATE -municode)

# The setup dialog, the log window, the shell link and the browser on the virtual display
# (xdotool, lnkinfo).
add_test(NAME WindowsDesktop.DialogAndLogWindow
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_desktop_test.sh ${CMAKE_BINARY_DIR}
    ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh)
set_tests_properties(WindowsDesktop.DialogAndLogWindow PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK windows_folder)
