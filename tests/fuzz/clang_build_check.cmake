# The fuzz build itself, with clang as scripts/fuzz.sh makes it: one small
# target (morvat's, with libFuzzer's main) and the simulated board's
# interposer (C, as every target that links the board loads it), in
# <build>/clang/fuzz.  Host configuration only; ccache makes a run after the
# first one short.
if(NOT CMAKE_CROSSCOMPILING AND NOT VARDA_SANITIZE AND NOT VARDA_FUZZ)
  find_program(VARDA_CLANGXX clang++)
  if(VARDA_CLANGXX)
    add_test(NAME fuzz_clang_build
      COMMAND ${CMAKE_COMMAND} -E env VARDA_BUILD_DIR=${CMAKE_BINARY_DIR}/clang VARDA_FUZZ_JOBS=2
              bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --build fuzz_morvat
              outside/simboard/CMakeFiles/vardasim.dir/src/interpose.c.o)
    set_tests_properties(fuzz_clang_build PROPERTIES TIMEOUT 900 PROCESSORS 2)
  else()
    message(WARNING "clang++ not found: the fuzz build is not checked (scripts/install-deps.sh installs it)")
  endif()
endif()
