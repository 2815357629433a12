# Checks the dynamic symbol table of libvarda: every function and variable
# that a public header declares with VARDA_API is exported, and no C++ symbol
# is.  Run with -DNM=<nm> -DLIB=<libvarda.so> -DHEADERS=<dir>.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported "${name}")
  if(name MATCHES "^_Z")
    list(APPEND cxx "${name}")
  endif()
endforeach()
if(cxx)
  message(FATAL_ERROR "C++ symbols exported: ${cxx}")
endif()

file(GLOB headers ${HEADERS}/*.h)
set(missing "")
foreach(h IN LISTS headers)
  file(READ ${h} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  # Join continuation lines so that a declaration reads as one.
  string(REGEX REPLACE "\n[ \t]+" " " text "${text}")
  # A semicolon would split CMake lists: stand it in with '@'.
  string(REPLACE ";" "@" text "${text}")
  string(REGEX MATCHALL "VARDA_API[^@(]*[ *]([A-Za-z_][A-Za-z0-9_]*) *[(@]" decls "${text}")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*) *[(@]$" "\\1" name "${d}")
    list(FIND exported "${name}" found)
    if(found EQUAL -1)
      list(APPEND missing "${name}")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "declared but not exported: ${missing}")
endif()
