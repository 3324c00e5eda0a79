# Configures a second build tree of this checkout without any FreeDOS floppy
# in reach and checks that the configure stops with the message that names
# both ways of giving one; then that naming it lets the configure pass.
# Configure only: nothing is built, and the refusals come before any package
# is looked for. Run with cmake -P, given SOURCE, WORK, FLOPPY, GENERATOR,
# DEPS and FIRMWARE.
foreach(v SOURCE WORK FLOPPY GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "freedos_configure: ${v} is not set")
  endif()
endforeach()
if(NOT EXISTS "${FLOPPY}")
  message(FATAL_ERROR "freedos_configure: the FreeDOS floppy of this build is missing: ${FLOPPY}")
endif()
file(REMOVE_RECURSE "${WORK}")
# An empty shared folder: the default place holds nothing, and naming it keeps
# the configure from finding the real one through the git folder.
file(MAKE_DIRECTORY "${WORK}/empty-shared")
set(common -S "${SOURCE}" -G "${GENERATOR}" "-DKORVANE_SHARED_DIR=${WORK}/empty-shared"
    "-DKORVANE_DEPS_PREFIX=${DEPS}" "-DKORVANE_FIRMWARE_DIR=${FIRMWARE}")

function(configure tree expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=FREEDOS_FLOPPY ${ARGN} ${CMAKE_COMMAND} ${common}
                          -B "${WORK}/${tree}" ${extra}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the configure of ${tree} failed although the floppy was named:\n${err}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "the configure of ${tree} passed without any FreeDOS floppy")
  endif()
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

# Nothing names a floppy: the configure stops and says where one goes.
set(extra "")
configure(tree OFF)
string(REGEX REPLACE "[ \n]+" " " flat "${last_err}")
foreach(needle "The FreeDOS boot floppy is missing: ${WORK}/empty-shared/fixtures/freedos/freedos-boot-1440k.img"
               "put the shared folder beside the checkout" "make FREEDOS_FLOPPY=/path/to/freedos-boot-1440k.img"
               "-DFREEDOS_FLOPPY=")
  string(FIND "${flat}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure's error lacks \"${needle}\":\n${last_err}")
  endif()
endforeach()

# The environment variable is read on the next configure, and a floppy that
# is not where it names is refused by name.
configure(tree OFF FREEDOS_FLOPPY=${WORK}/nowhere/freedos-boot-1440k.img)
string(REGEX REPLACE "[ \n]+" " " flat "${last_err}")
string(FIND "${flat}" "The FreeDOS boot floppy is missing: ${WORK}/nowhere/freedos-boot-1440k.img" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the configure did not name the floppy of the environment:\n${last_err}")
endif()

# The cache variable (what make FREEDOS_FLOPPY=... passes) lets it through.
set(extra "-DFREEDOS_FLOPPY=${FLOPPY}")
configure(tree ON)
file(REMOVE_RECURSE "${WORK}")
