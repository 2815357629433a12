# Every test binary runs inside the sandbox (private mount, PID and network
# namespaces over a copy-on-write root), one sandbox per test case.  The
# sandbox is a tool of the build machine, so in the armhf configuration the
# emulator comes after it.
set(VARDA_SANDBOX_EXE ${CMAKE_BINARY_DIR}/outside/sandbox/varda-sandbox)

# Test code is compiled lighter than the code it tests: the library, the
# stand-ins and the kernel sources keep the build type's flags, while the
# test sources themselves (heavy with GoogleTest's templates) get
# VARDA_TEST_COMPILE_OPTIONS in the default build type.  Line tables stay,
# so failures and sanitizer reports still name files and lines.
set(VARDA_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
    "Compile options of test sources in RelWithDebInfo builds (empty: the build type's own)")

# A test binary's sources are compiled a few at a time in one unit: each
# source alone spends about half its compile on the same headers and
# GoogleTest's templates.  So names at file scope of the sources of one
# binary (constants, helpers in an unnamed namespace) must differ, a
# source may not leave macros behind, and a warning pragma belongs in the
# source that needs it, not in a header (which only the first source of a
# unit includes).
set(VARDA_TEST_UNITY_BATCH 8 CACHE STRING
    "Test sources compiled together in one unit (0 or 1: each alone)")

# The heaviest tests (power-cut sweeps, fuzz replays) try every point where
# that is quick enough, and a fixed sample of them under the emulator, where
# each point costs several times more; the host and sanitizer configurations
# keep the full set.  VARDA_TEST_SIZE=full (at configure time, or in the
# environment of ctest) asks for the full set anywhere.
if(CMAKE_CROSSCOMPILING)
  set(varda_default_test_size sample)
else()
  set(varda_default_test_size full)
endif()
set(VARDA_TEST_SIZE ${varda_default_test_size} CACHE STRING
    "full: the heavy tests try every point; sample: a fixed sample (default under the emulator)")
set_property(CACHE VARDA_TEST_SIZE PROPERTY STRINGS full sample)

# Which tests a configuration builds and runs.  "all" (the default) is
# every test.  "native" is what needs a native build without the
# sanitizers: the kernel modules under Kbuild and a real kernel, the fuzz
# build with clang, the benchmarks' sources and the few cases that the
# sanitizers' shadow memory rules out.  The test command's host
# configuration is "native": its sanitizer configuration runs every other
# test on the host's ABI, and the armhf configuration on the board's.
set(VARDA_TESTS all CACHE STRING "all: every test; native: only the tests that need a native build without sanitizers")
set_property(CACHE VARDA_TESTS PROPERTY STRINGS all native)

# Time limits are the measured cost on the host, with room for a machine
# that other work keeps busy, scaled by how much slower the configuration
# runs the same test: the sanitizers about twice, the emulator about five
# times (or more on a busy machine).  The heaviest GoogleTest cases take
# about 20 s on a quiet host and over 120 s on one loaded six times over.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(varda_default_timeout_scale 6)
elseif(VARDA_SANITIZE)
  set(varda_default_timeout_scale 3)
else()
  set(varda_default_timeout_scale 1)
endif()
set(VARDA_TEST_TIMEOUT_SCALE ${varda_default_timeout_scale} CACHE STRING
    "Factor on every test's time limit")

# varda_test_timeout(<var> <seconds on the host>)
function(varda_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${VARDA_TEST_TIMEOUT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# In the sanitizer configuration test sources keep AddressSanitizer but not
# UndefinedBehaviorSanitizer, whose checks on the tests' own GoogleTest
# expressions cost a quarter of the configuration's build; everything the
# tests exercise (the library, programs, stand-ins, kernel sources) keeps
# both.
function(varda_test_compile_options target)
  if(VARDA_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:RelWithDebInfo>:${VARDA_TEST_COMPILE_OPTIONS}>")
  endif()
  if(VARDA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# varda_add_gtest(<name> SOURCES <files...> LIBS <libs...> [TIMEOUT <s>]
#                 [FILTER <gtest filter>])
# One test binary; each of its GoogleTest cases (those FILTER names, default
# all) is one ctest case in its own sandbox, with a time limit of TIMEOUT
# seconds on the host (default 300).
# GoogleTest's headers are not precompiled: with GCC the 110 MB header
# image costs a test source about as much to load as it saves in parsing.
function(varda_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;FILTER" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  varda_test_timeout(timeout ${T_TIMEOUT})
  add_executable(${name} ${T_SOURCES})
  if(VARDA_TEST_UNITY_BATCH GREATER 1)
    # a source's own warning pragmas end with it
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VARDA_TEST_UNITY_BATCH}
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic push"
      UNITY_BUILD_CODE_AFTER_INCLUDE "#pragma GCC diagnostic pop")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} varda_test_main GTest::gmock)
  # Every case starts the binary anew: a position-dependent executable has
  # none of the several hundred thousand relative relocations (sanitizer
  # globals, test tables) that the loader would apply at each start.
  target_link_options(${name} PRIVATE -no-pie)
  varda_test_compile_options(${name})
  add_dependencies(${name} varda_sandbox)
  # the size of the heavy tests, unless VARDA_TEST_SIZE says at run time
  target_compile_definitions(${name} PRIVATE VARDA_TEST_SIZE_DEFAULT="${VARDA_TEST_SIZE}")
  set(launcher ${VARDA_SANDBOX_EXE})
  set(env "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    # A test that starts another target program puts the emulator in front.
    set(env ENVIRONMENT "EXEC_WRAPPER=${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  varda_test_timeout(discovery_timeout 60)
  if(T_FILTER)
    set(filter TEST_FILTER ${T_FILTER})
  else()
    set(filter)
  endif()
  gtest_discover_tests(${name} ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES TIMEOUT ${timeout} ${env})
endfunction()

# varda_add_folder_gtests(<prefix> LIBS <libs...> [INTERNAL_LIBS <libs...>]
#                         [ALONE <files...>] [TIMEOUT <s>])
# The test sources of the calling folder, in at most two binaries (fewer
# binaries build and link far quicker): <name>_test.cpp in <prefix>_tests,
# linking LIBS (the shared library); <name>_internal_test.cpp, which
# reaches the library's own code, in <prefix>_internal_tests, linking
# INTERNAL_LIBS (the static library; default: LIBS with varda_static for
# varda).  New sources are picked up at the next build.
# Sources in one binary share its global names: what a test source defines
# outside its anonymous namespace must be unique to it, and a source that
# replaces a function for its whole process (a C library or libvarda
# function defined in the test) goes in ALONE, in a binary of its own
# (<prefix>_<name>), so that the replacement reaches no other test.
function(varda_add_folder_gtests prefix)
  cmake_parse_arguments(F "" "TIMEOUT" "LIBS;INTERNAL_LIBS;ALONE" ${ARGN})
  if(NOT DEFINED F_INTERNAL_LIBS)
    list(TRANSFORM F_LIBS REPLACE "^varda$" "varda_static" OUTPUT_VARIABLE F_INTERNAL_LIBS)
  endif()
  set(timeout)
  if(F_TIMEOUT)
    set(timeout TIMEOUT ${F_TIMEOUT})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(internal ${sources})
  list(FILTER internal INCLUDE REGEX "_internal_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_internal_test\\.cpp$")
  foreach(alone IN LISTS F_ALONE)
    get_filename_component(name ${alone} NAME_WE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${alone})
    varda_add_gtest(${prefix}_${name} SOURCES ${alone} LIBS ${F_LIBS} ${timeout})
  endforeach()
  if(sources)
    varda_add_gtest(${prefix}_tests SOURCES ${sources} LIBS ${F_LIBS} ${timeout})
  endif()
  if(internal)
    varda_add_gtest(${prefix}_internal_tests SOURCES ${internal} LIBS ${F_INTERNAL_LIBS} ${timeout})
  endif()
endfunction()
