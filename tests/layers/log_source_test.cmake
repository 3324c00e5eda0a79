# A log line names the file it comes from: every source name a .cpp under
# src/ or platforms/ writes (the name "ERROR [%s:%d]" prints, kSource,
# kModule: any string that reads as a path into the tree and is not one of
# its folders) is that file's own path without its extension. A planted tree shows that a moved
# file's stale name and another file's name are found, and that the file's
# own name, an include and a folder path are left alone; then the checkout
# must have none.
#   cmake -DSOURCE=<checkout> -DWORK=<folder> -P this
cmake_policy(SET CMP0007 NEW)
set(failures "")

# Prints "file:line: name" for each source name in the tree's .cpp files
# that is not the file's own path.
function(stale_names root out)
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/src/*.cpp ${root}/platforms/*.cpp)
  set(found "")
  foreach(file ${files})
    string(REGEX REPLACE "\\.cpp$" "" own "${file}")
    file(STRINGS ${root}/${file} lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include")
        continue()
      endif()
      string(REGEX MATCHALL "\"(platforms/shared/desktop|src)/[a-z0-9_/]+\"" names "${line}")
      foreach(name ${names})
        string(REPLACE "\"" "" name "${name}")
        # A folder of the tree is a path, not a log source.
        if(NOT name STREQUAL own AND NOT IS_DIRECTORY ${root}/${name})
          string(APPEND found "${file}:${n}: ${name}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/platforms/shared/desktop/front/emu.cpp
     "#include \"platforms/shared/desktop/front/emu.h\"\n"
     "constexpr const char* kSource = \"platforms/shared/desktop/front/emu\";\n"
     "void A() { Log::Print(\"ERROR [%s:%d] x\", \"platforms/shared/desktop/emu\", __LINE__); }\n")
file(WRITE ${tree}/platforms/shared/desktop/app/gamepad.cpp
     "constexpr const char* kSource = \"platforms/shared/desktop/gamepad\";\n"
     "const char* kFolder = \"platforms/shared/desktop/shaders\";\n")
file(WRITE ${tree}/src/audio/vgm.cpp "void B() {\n  Log::Print(\"ERROR [%s:%d] y\",\n    \"src/cdrom/cdrom_drive\", __LINE__);\n}\n")
file(MAKE_DIRECTORY ${tree}/platforms/shared/desktop/shaders)
stale_names(${tree} found)
set(expected "platforms/shared/desktop/app/gamepad.cpp:1: platforms/shared/desktop/gamepad\n"
             "platforms/shared/desktop/front/emu.cpp:3: platforms/shared/desktop/emu\n"
             "src/audio/vgm.cpp:3: src/cdrom/cdrom_drive\n")
string(CONCAT expected ${expected})
if(NOT found STREQUAL expected)
  string(APPEND failures "the planted tree's stale names were not found exactly:\n${found}\nexpected:\n${expected}\n")
endif()
file(REMOVE_RECURSE ${WORK})

stale_names(${SOURCE} found)
if(found)
  string(APPEND failures "log source names that are not their file's path:\n${found}")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
