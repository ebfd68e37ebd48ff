# A fuzz target feeds one library's entry point with bytes. Built with libFuzzer (clang, the
# fuzz preset) it searches for inputs; built with the replay main it runs the inputs saved
# in its corpus folder as an ordinary test, in every build.

# The libFuzzer executable NAME from SOURCE over LIBRARY. The library is instrumented too, so
# that coverage feedback comes from the code under test, not just from the target's own file.
function(wendle_fuzz_target name source library)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${library})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  wendle_warnings(${name})
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
endfunction()

# The test SUBSYSTEM.fuzz_replay: SOURCE over LIBRARY fed every input saved in
# fuzz/corpus/SUBSYSTEM, and in any further folders given, without libFuzzer.
function(wendle_fuzz_replay subsystem source library)
  set(name ${subsystem}_fuzz_replay)
  add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  wendle_warnings(${name})
  add_test(NAME ${subsystem}.fuzz_replay
    COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${subsystem} ${ARGN})
endfunction()
