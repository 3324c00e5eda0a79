# The program is built in layers, one static library each, and a layer sees
# only the layers below it. A file's layer is its first folder:
#
#   base  <-  trace  <-  buses  <-  cpu  <-  drive, devices, audio, video  <-  machine  <-  dos  <-  desktop
#
# (drive needs only the base and the trace ring; devices use the drives; audio
# and video raise their interrupts through the devices; dos writes the machine's
# start-up files for a model.) The desktop layer is the front end together with
# its MCP and GDB servers, one library whose folders are layers of their own for
# the include check (KORVANE_DESKTOP_LAYERS below).
#
# Each layer names the layers it depends on and links them, nothing else; a
# call into a layer that is not declared fails the link. Which headers a
# layer may include is checked on every build by cmake/check_layers.cmake.

set(KORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# layer name; the folders (relative to the checkout) whose sources it owns,
# searched recursively; the layers it depends on.
set(KORVANE_LAYERS base trace buses cpu drive devices audio video machine dos desktop)
set(KORVANE_LAYER_base_FILES src/base/)
set(KORVANE_LAYER_base_DEPENDS "")
set(KORVANE_LAYER_trace_FILES src/trace/)
set(KORVANE_LAYER_trace_DEPENDS base)
set(KORVANE_LAYER_buses_FILES src/bus/)
set(KORVANE_LAYER_buses_DEPENDS trace)
set(KORVANE_LAYER_cpu_FILES src/cpu/)
set(KORVANE_LAYER_cpu_DEPENDS buses)
set(KORVANE_LAYER_drive_FILES src/drive/ src/cdrom/ src/media/)
set(KORVANE_LAYER_drive_DEPENDS trace)
set(KORVANE_LAYER_devices_FILES src/devices/ src/net/)
set(KORVANE_LAYER_devices_DEPENDS cpu drive)
set(KORVANE_LAYER_audio_FILES src/audio/)
set(KORVANE_LAYER_audio_DEPENDS devices)
set(KORVANE_LAYER_video_FILES src/video/)
set(KORVANE_LAYER_video_DEPENDS devices)
set(KORVANE_LAYER_machine_FILES src/machine/)
set(KORVANE_LAYER_machine_DEPENDS audio video devices drive cpu buses trace base)
set(KORVANE_LAYER_dos_FILES src/dos/)
set(KORVANE_LAYER_dos_DEPENDS machine)
set(KORVANE_LAYER_desktop_FILES platforms/shared/desktop/)
set(KORVANE_LAYER_desktop_DEPENDS dos)

# The desktop library's folders, in their order for the include check: the
# application sees everything; the GUI, the MCP server and the GDB server see
# the debugger's services and the front; the front sees the renderer and the
# machine. A lower folder that must call a higher one (the front pumps the
# servers' queues, its messages become GUI notifications) calls a hook that
# the higher one installs at start-up.
set(KORVANE_DESKTOP_LAYERS render front debug mcp gdb gui app)
set(KORVANE_LAYER_render_FILES platforms/shared/desktop/render/)
set(KORVANE_LAYER_render_DEPENDS dos)
set(KORVANE_LAYER_front_FILES platforms/shared/desktop/front/)
set(KORVANE_LAYER_front_DEPENDS render dos)
set(KORVANE_LAYER_debug_FILES platforms/shared/desktop/debug/)
set(KORVANE_LAYER_debug_DEPENDS front)
set(KORVANE_LAYER_mcp_FILES platforms/shared/desktop/mcp/)
set(KORVANE_LAYER_mcp_DEPENDS debug)
set(KORVANE_LAYER_gdb_FILES platforms/shared/desktop/gdb/)
set(KORVANE_LAYER_gdb_DEPENDS debug)
set(KORVANE_LAYER_gui_FILES platforms/shared/desktop/gui/)
set(KORVANE_LAYER_gui_DEPENDS debug)
set(KORVANE_LAYER_app_FILES platforms/shared/desktop/app/ platforms/shared/desktop/main.cpp)
set(KORVANE_LAYER_app_DEPENDS gui mcp gdb)

# Files that a folder may never include, whatever its layer sees: "folder
# prefix|file", both relative to the checkout. The machine's mutable access to
# its devices is for the machine's own files and the tests; the desktop reads
# through KorvaneCore's const views and changes the machine through its verbs.
set(KORVANE_LAYER_FORBIDDEN "platforms/|src/machine/korvane_core_access.h")

# Includes that break the order today and are being taken out. Each entry is
# "file|included header prefix"; the check fails on any other upward include.
set(KORVANE_LAYER_ALLOWED
    # The port bus hands each decoded access straight to the owning device.
    "src/bus/io_bus.cpp|devices/"
    "src/bus/io_bus.cpp|video/"
    "src/bus/io_bus.cpp|audio/"
)

# The files of one layer (sources and headers), absolute paths.
function(korvane_layer_files layer out)
  set(files "")
  foreach(entry ${KORVANE_LAYER_${layer}_FILES})
    if(entry MATCHES "/$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${entry}*.cpp ${CMAKE_SOURCE_DIR}/${entry}*.h)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${entry})
    endif()
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Every source file under src/ belongs to exactly one layer.
function(korvane_check_layer_membership)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
  set(owned "")
  foreach(layer ${KORVANE_LAYERS})
    korvane_layer_files(${layer} files)
    list(APPEND owned ${files})
  endforeach()
  foreach(f ${all})
    list(FIND owned ${f} at)
    if(at EQUAL -1)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      message(FATAL_ERROR "${rel} belongs to no layer: add it to a layer in cmake/korvane.cmake")
    endif()
  endforeach()
endfunction()

# Third-party libraries every layer may use.
function(korvane_add_dependency_usage target)
  target_link_libraries(${target} PUBLIC Threads::Threads ZLIB::ZLIB nlohmann_json::nlohmann_json)
  if(TARGET SDL3::SDL3)
    target_link_libraries(${target} PUBLIC SDL3::SDL3)
    target_compile_definitions(${target} PUBLIC KORVANE_HAVE_SDL3=1)
  endif()
  if(TARGET PkgConfig::LIBZIP)
    target_link_libraries(${target} PUBLIC PkgConfig::LIBZIP)
  endif()
  if(TARGET PkgConfig::FLAC)
    target_link_libraries(${target} PUBLIC PkgConfig::FLAC PkgConfig::VORBISFILE)
  endif()
  if(TARGET PkgConfig::CHDR)
    target_link_libraries(${target} PUBLIC PkgConfig::CHDR)
  endif()
  if(STB_INCLUDE_DIR)
    target_include_directories(${target} PUBLIC ${STB_INCLUDE_DIR})
  endif()
endfunction()

# The layer libraries, lowest first. A layer with no sources yet is an
# interface library, so the layers above can still name it.
function(korvane_add_layers)
  korvane_check_layer_membership()
  set(check_inputs "")
  foreach(layer ${KORVANE_LAYERS})
    korvane_layer_files(${layer} files)
    list(APPEND check_inputs ${files})
    set(sources ${files})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(layer STREQUAL "desktop")
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/platforms/shared/desktop/main.cpp)
    endif()
    set(deps "")
    foreach(d ${KORVANE_LAYER_${layer}_DEPENDS})
      list(APPEND deps korvane_${d})
    endforeach()
    if(sources)
      add_library(korvane_${layer} STATIC ${sources})
      set(scope PUBLIC)
      add_dependencies(korvane_${layer} korvane_layer_check)
    else()
      add_library(korvane_${layer} INTERFACE)
      set(scope INTERFACE)
    endif()
    target_link_libraries(korvane_${layer} ${scope} ${deps})
    if(layer STREQUAL "base")
      # The base sees src/ only; the layers' own rules keep each to its part.
      target_include_directories(korvane_${layer} ${scope} ${CMAKE_SOURCE_DIR}/src ${KORVANE_GENERATED_DIR})
      korvane_add_dependency_usage(korvane_${layer})
      target_link_libraries(korvane_${layer} ${scope} korvane_embedded)
    elseif(layer STREQUAL "desktop")
      target_include_directories(korvane_${layer} ${scope} ${CMAKE_SOURCE_DIR}/platforms/shared/desktop)
    endif()
  endforeach()

  # The known upward edges (KORVANE_LAYER_ALLOWED) call into the device
  # layers, so the links say so: the port bus dispatches to the devices.
  # CMake repeats these static libraries on the link line.
  target_link_libraries(korvane_buses PUBLIC korvane_devices korvane_video korvane_audio)

  # The include check: reruns when any layer file changes, and fails the
  # build of every layer on a forbidden include.
  set(config ${CMAKE_BINARY_DIR}/layers/layers.cmake)
  set(check_layers ${KORVANE_LAYERS})
  list(REMOVE_ITEM check_layers desktop)
  list(APPEND check_layers ${KORVANE_DESKTOP_LAYERS})
  set(text "set(ROOT \"${CMAKE_SOURCE_DIR}\")\nset(LAYERS \"${check_layers}\")\n")
  foreach(layer ${check_layers})
    string(APPEND text "set(FILES_${layer} \"${KORVANE_LAYER_${layer}_FILES}\")\n")
    string(APPEND text "set(DEPENDS_${layer} \"${KORVANE_LAYER_${layer}_DEPENDS}\")\n")
  endforeach()
  string(APPEND text "set(ALLOWED \"${KORVANE_LAYER_ALLOWED}\")\n")
  string(APPEND text "set(FORBIDDEN \"${KORVANE_LAYER_FORBIDDEN}\")\n")
  file(CONFIGURE OUTPUT ${config} CONTENT "${text}")
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${check_inputs} ${config} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the layers' includes"
    VERBATIM)
  add_custom_target(korvane_layer_check DEPENDS ${stamp})
endfunction()

function(korvane_test_group group)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${group}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(name test_${group})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE korvane_test_common GTest::gtest GTest::gtest_main GTest::gmock)
  if(group IN_LIST KORVANE_DESKTOP_TEST_GROUPS)
    target_link_libraries(${name} PRIVATE korvane_desktop)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A long group runs as KORVANE_TEST_SHARDS_<group> CTest entries
  # (<group>.1, <group>.2, ...), each a GoogleTest shard of the one
  # executable, so they can run side by side.
  set(shards 1)
  if(KORVANE_TEST_SHARDS_${group})
    set(shards ${KORVANE_TEST_SHARDS_${group}})
  endif()
  if(shards GREATER 1)
    foreach(i RANGE 1 ${shards})
      math(EXPR index "${i} - 1")
      add_test(NAME ${group}.${i} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${group}.${i} PROPERTIES TIMEOUT 900
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME ${group} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${group} PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# Rigs shared by the test groups and the benchmarks (tests/common): included
# as "common/<name>.h". Test groups and benchmarks see the DOS layer and every
# layer below it; the groups of the front end (KORVANE_DESKTOP_TEST_GROUPS)
# see the desktop layer too.
function(korvane_test_common)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/common/*.cpp)
  add_library(korvane_test_common STATIC ${sources})
  target_link_libraries(korvane_test_common PUBLIC korvane_dos)
  target_include_directories(korvane_test_common PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(korvane_test_common PUBLIC
    KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KORVANE_SHARED_DIR="${KORVANE_SHARED_DIR}"
    KORVANE_DEPS_PREFIX="${KORVANE_DEPS_PREFIX}")
endfunction()
