# The guest programs that the x86-64 and the arm64 guest share: built in
# the host configuration, and in an armhf configuration for the 32-bit ARM
# user space of the arm64 guest.

# The library's code linked statically, with the outside libraries a
# program links (bounds-checked strings, the board library) and libcrypto;
# the linker takes only the objects a program needs.
set(dranta_dir ${PROJECT_SOURCE_DIR}/outside/libdranta)
add_library(varda_guest STATIC $<TARGET_OBJECTS:varda_core> ${PROJECT_SOURCE_DIR}/outside/brakset/brakset.cpp
            ${dranta_dir}/src/dranta.cpp ${dranta_dir}/src/store.cpp ${dranta_dir}/src/sim.cpp)
target_include_directories(varda_guest PUBLIC ${PROJECT_SOURCE_DIR}/include
                                              ${PROJECT_SOURCE_DIR}/outside/brakset/include
                                              ${dranta_dir}/include)
find_library(VARDA_STATIC_CRYPTO libcrypto.a REQUIRED)
target_link_libraries(varda_guest PUBLIC ${VARDA_STATIC_CRYPTO} Threads::Threads ${CMAKE_DL_LIBS})

add_executable(morvat_guest_test ${CMAKE_CURRENT_LIST_DIR}/morvat_guest_test.cpp)
target_include_directories(morvat_guest_test PRIVATE ${PROJECT_SOURCE_DIR}/outside/kmod/include)
target_link_libraries(morvat_guest_test PRIVATE varda_guest GTest::gtest_main)
# the guest has no C library: every guest program is static
target_link_options(morvat_guest_test PRIVATE -static)

# ticora's node and window in the guest, and the parameter file its load
# reads (written with the host tests' builder).
add_executable(ticora_guest_test ${CMAKE_CURRENT_LIST_DIR}/ticora_guest_test.cpp)
target_link_libraries(ticora_guest_test PRIVATE GTest::gtest_main Threads::Threads)
target_link_options(ticora_guest_test PRIVATE -static)
