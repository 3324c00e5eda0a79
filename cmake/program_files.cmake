# What the built program needs beside it to run for any user: the shared
# libraries it takes from the dependency prefix (which lives in the
# builder's own cache) copied to build/lib and found through a run path
# relative to the program, the MCP resource documents in bin/mcp and the
# shader presets in bin/shaders.
set_target_properties(korvane PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "$ORIGIN/../lib")
add_custom_command(TARGET korvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvane> -DPREFIX=${KORVANE_DEPS_PREFIX}
          -DDESTINATION=${CMAKE_BINARY_DIR}/lib -P ${CMAKE_SOURCE_DIR}/cmake/copy_prefix_libraries.cmake
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/mcp
          $<TARGET_FILE_DIR:korvane>/mcp/resources
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/platforms/shared/desktop/shaders
          $<TARGET_FILE_DIR:korvane>/shaders
  VERBATIM)
