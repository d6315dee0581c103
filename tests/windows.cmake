# The Windows program's own tests under Wine: the stand-in for MPlayer and LAME, cross-built.
add_executable(fake_tool fake_tool.cc)
target_compile_options(fake_tool PRIVATE ${AIRTROVE_WARNINGS})
