# SPDX-License-Identifier: Apache-2.0
# kelvo_inproc_library(NAME LIBRARIES libs...)
#
# kelvo's main under the name kelvo_main, with the link-time stand-ins of inproc.cpp for the
# dial step beneath the connection routine, the process end, the pause and the console look-ups (LookAhead).
# LIBRARIES provide the rest of the client; whatever of them defines the dial step is never
# pulled in, the stand-in being linked first. Both the test build and the fuzz build (which compiles the client
# itself, with its own flags) call this.
function(kelvo_inproc_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBRARIES")
  set(support ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(kelvo_dir ${support}/../../kelvo)
  add_library(${name} STATIC ${kelvo_dir}/kelvo.cpp ${support}/inproc.cpp)
  set_source_files_properties(${kelvo_dir}/kelvo.cpp PROPERTIES
    COMPILE_DEFINITIONS main=kelvo_main)
  target_include_directories(${name} PUBLIC ${support} ${kelvo_dir})
  target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES})
endfunction()
