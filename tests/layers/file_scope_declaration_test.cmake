# Runs the build's check over a small tree of its own: a source file under
# platforms/ that declares another file's function at file scope fails the
# check with the file and the function named; a forward declaration of the
# file's own function, a variable built with arguments, a static_assert and
# the same declaration under src/ pass.
#   cmake -DLAYERS_CONFIG=<build>/layers/layers.cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<folder> -P this
cmake_policy(SET CMP0054 NEW)
file(READ ${LAYERS_CONFIG} config)
set(tree ${WORK}/tree)
string(REGEX REPLACE "set\\(ROOT \"[^\"]*\"\\)" "set(ROOT \"${tree}\")" config "${config}")
file(WRITE ${WORK}/layers.cmake "${config}")
set(failures "")

function(run_check out_result out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCONFIG=${WORK}/layers.cmake -DSTAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

set(text_own "#include <functional>\n\nnamespace {\nint Twice(int value)\;\nstruct Widget { Widget(int) {} }\;\nWidget widget(3)\;\nWidget other(widget)\;\n}  // namespace\n\nstatic_assert(sizeof(int) == 4)\;\nvoid Run(std::function<void()> work, int times)\;\n\nnamespace {\nint Twice(int value) { return 2 * value\; }\n}  // namespace\n\nvoid Run(std::function<void()> work,\n         int times) {\n    for (int i = 0\; i < Twice(times)\; ++i) work()\;\n}\n")
# Planted: one declaration on a line, one over two lines.
set(text_planted_one "struct ImVec4\;\nImVec4 gui_palette_color(int entry)\;\n\nint Probe() { return 1\; }\n")
set(text_planted_two "#include <string>\n\nbool emu_state_file_path(int slot,\n                         std::string& out)\;\n")

foreach(case own planted_one planted_two src)
  file(REMOVE_RECURSE ${tree})
  if(case STREQUAL "src")
    set(probe src/machine/probe.cpp)
    set(text "${text_planted_one}")
  else()
    set(probe platforms/shared/desktop/gui/probe.cpp)
    set(text "${text_${case}}")
  endif()
  file(WRITE ${tree}/${probe} "${text}")
  run_check(result err)
  if(case STREQUAL "own" OR case STREQUAL "src")
    if(NOT result EQUAL 0)
      string(APPEND failures "${case}: a file that declares only its own functions was refused:\n${err}\n")
    endif()
  else()
    if(case STREQUAL "planted_one")
      set(name gui_palette_color)
    else()
      set(name emu_state_file_path)
    endif()
    string(FIND "${err}" "${probe} declares ${name}()" at)
    if(result EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "${case}: the declaration of ${name} was not refused by name (exit ${result}):\n${err}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${tree})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
