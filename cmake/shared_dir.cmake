# The shared test data (fixtures, test vectors), read in place. It lives
# beside the main checkout: a linked worktree finds it through the
# repository's common git folder, a clone of a local checkout (a fresh
# clone made elsewhere to try CI) through the folder it was cloned from.
set(korvane_default_shared "${CMAKE_SOURCE_DIR}/../shared")
if(NOT EXISTS "${korvane_default_shared}")
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --path-format=absolute --git-common-dir
                  OUTPUT_VARIABLE korvane_git_common ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(korvane_git_common)
    get_filename_component(korvane_main_checkout "${korvane_git_common}" DIRECTORY)
    set(korvane_default_shared "${korvane_main_checkout}/../shared")
  endif()
endif()
if(NOT EXISTS "${korvane_default_shared}")
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" config --get remote.origin.url
                  OUTPUT_VARIABLE korvane_origin ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(korvane_origin AND IS_DIRECTORY "${korvane_origin}" AND EXISTS "${korvane_origin}/../shared")
    get_filename_component(korvane_default_shared "${korvane_origin}/../shared" ABSOLUTE)
  endif()
endif()
set(KORVANE_SHARED_DIR "${korvane_default_shared}" CACHE PATH "Folder of the shared test data")
