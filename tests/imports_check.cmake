# Checks what libvarda leaves to be bound at load time: every undefined
# symbol comes from a library it names (versioned symbols of libc, libstdc++,
# libgcc, libcrypto; the bounds-checked functions of brakset; the sanitizer
# runtime), or is one of the board-library functions that the host program
# provides.  libvarda must not name the board library itself.
# Run with -DNM=<nm> -DOBJDUMP=<objdump> -DLIB=<libvarda.so> -DBRAKSET=<libbrakset.so>
# -DBOARD_LIB=<soname of the board library> -DCXX=<compiler, to find the
# sanitizer runtimes>.
set(board_functions
  bsp_getenv bsp_setenv bsp_saveenv bsp_setmemenv bsp_savememenv
  bsp_reg32_read bsp_get_board_type)

execute_process(COMMAND ${NM} -D --undefined-only ${LIB}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE rc1)
execute_process(COMMAND ${NM} -D --defined-only ${BRAKSET}
                OUTPUT_VARIABLE provided_defs RESULT_VARIABLE rc2)
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE headers RESULT_VARIABLE rc3)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT rc3 EQUAL 0)
  message(FATAL_ERROR "nm or objdump failed")
endif()

string(REGEX MATCH "NEEDED +${BOARD_LIB}" named "${headers}")
if(named)
  message(FATAL_ERROR "libvarda names ${BOARD_LIB} as a needed library")
endif()

# The sanitizer runtimes, when linked, take over many C library functions
# with unversioned definitions of their own.
string(REGEX MATCHALL "NEEDED +lib(asan|ubsan)[^\n]*" runtimes "${headers}")
foreach(entry IN LISTS runtimes)
  string(REGEX REPLACE "NEEDED +" "" soname "${entry}")
  string(STRIP "${soname}" soname)
  execute_process(COMMAND ${CXX} -print-file-name=${soname} OUTPUT_VARIABLE runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${NM} -D --defined-only ${runtime} OUTPUT_VARIABLE defs RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${soname} at ${runtime}")
  endif()
  string(APPEND provided_defs "\n${defs}")
endforeach()

string(REGEX MATCHALL "[^\n]+" provided_lines "${provided_defs}")
set(provided "")
foreach(line IN LISTS provided_lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  list(APPEND provided "${name}")
endforeach()

string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
set(unexpected "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^ *([A-Za-z]) (.*)$" _ "${line}")
  set(kind "${CMAKE_MATCH_1}")
  set(sym "${CMAKE_MATCH_2}")
  if(kind STREQUAL "w" OR kind STREQUAL "v")
    continue()
  endif()
  if(sym MATCHES "@(GLIBC|GLIBCXX|CXXABI|GCC|OPENSSL)_")
    continue()
  endif()
  if(sym MATCHES "^__(asan|ubsan|lsan|sanitizer)_")
    continue()
  endif()
  list(FIND provided "${sym}" in_provided)
  list(FIND board_functions "${sym}" in_board)
  if(in_provided EQUAL -1 AND in_board EQUAL -1)
    list(APPEND unexpected "${sym}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "undefined in libvarda and provided by nothing it names: ${unexpected}")
endif()
