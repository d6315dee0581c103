# The Windows program's own tests under Wine: the stand-in for MPlayer and LAME, cross-built.
add_executable(fake_tool fake_tool.cc)
target_compile_options(fake_tool PRIVATE ${AIRTROVE_WARNINGS})

# airtrove.exe itself, with the stand-in tools in Wine's Windows folder.
# Its cases share that folder: one at a time.
set(AIRTROVE_TEST_PROPERTIES RESOURCE_LOCK windows_folder)
airtrove_add_test(whole_job_test whole_job_win32_test.cc)
unset(AIRTROVE_TEST_PROPERTIES)
add_dependencies(whole_job_test airtrove fake_tool)
