# The socket library's tests, in both builds: gensock_test loads gensck32 by
# its plain name beside itself, so it is built into bin/ with the library.
# Natively also the strace proof that reception costs one receive call per
# buffer, not per byte.
add_library(gensock_loopback STATIC ${PROJECT_SOURCE_DIR}/tests/gensock/loopback_server.cpp)
target_include_directories(gensock_loopback PUBLIC ${PROJECT_SOURCE_DIR}/tests/gensock)
target_link_libraries(gensock_loopback PUBLIC gensock_os)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(gensock_loopback PUBLIC Threads::Threads)
endif()

vg_add_gtest(gensock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gensock_test.cpp
             LIBS gensock_loopback gensock_api vg_platform_api $<$<NOT:$<BOOL:${WIN32}>>:vg_platform>)
set_target_properties(gensock_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(gensock_test gensock)

if(NOT WIN32)
  add_executable(gensock_page_fetch ${PROJECT_SOURCE_DIR}/tests/gensock/page_fetch.cpp)
  target_link_libraries(gensock_page_fetch PRIVATE gensock_loopback vg_platform)
  set_target_properties(gensock_page_fetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(gensock_page_fetch gensock)
  add_test(NAME gensock_strace_receive_calls
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gensock/strace_receive_calls.sh
                   $<TARGET_FILE:gensock_page_fetch>)
  set_tests_properties(gensock_strace_receive_calls PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# The DLL as linked without the C runtime: its headers (no TLS directory,
# imports from KERNEL32 and WS2_32 only, the seven plain exports), and what a
# load leaves behind in a process that does not use Winsock itself.
if(WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME gensock_dll_headers
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/gensock/check_dll_headers.py
                   ${CMAKE_OBJDUMP} $<TARGET_FILE:gensock>)
  add_executable(gensock_ws2_32_pin ${PROJECT_SOURCE_DIR}/tests/gensock/ws2_32_pin_check.cpp)
  target_link_libraries(gensock_ws2_32_pin PRIVATE gensock_api)
  set_target_properties(gensock_ws2_32_pin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(gensock_ws2_32_pin gensock)
  add_test(NAME gensock_ws2_32_pin COMMAND gensock_ws2_32_pin)
endif()
