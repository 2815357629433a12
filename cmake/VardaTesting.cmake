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

function(varda_test_compile_options target)
  if(VARDA_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:RelWithDebInfo>:${VARDA_TEST_COMPILE_OPTIONS}>")
  endif()
endfunction()

function(varda_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} varda_test_main GTest::gmock)
  varda_test_compile_options(${name})
  add_dependencies(${name} varda_sandbox)
  set(launcher ${VARDA_SANDBOX_EXE})
  set(env "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    # A test that starts another target program puts the emulator in front.
    set(env ENVIRONMENT "EXEC_WRAPPER=${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ${env})
endfunction()

# One test binary a source file of the calling folder: <name>_test.cpp links
# the shared library; <name>_internal_test.cpp reaches the library's own code
# and links the static library.
function(varda_add_folder_gtests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "_internal_test$")
      varda_add_gtest(${name} SOURCES ${src} LIBS varda_static vardasim)
    else()
      varda_add_gtest(${name} SOURCES ${src} LIBS varda vardasim)
    endif()
  endforeach()
endfunction()
