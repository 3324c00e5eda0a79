# The network session password lives in the desktop keyring (the Secret
# Service), reached through libsecret (Debian: libsecret-1-dev). Without it the
# program still builds, and the password then lasts for one session only.
#
# Include this file anywhere in the top-level CMakeLists.txt (or pass it as
# -DCMAKE_PROJECT_INCLUDE=...): it links the library into korvane_desktop once
# every target exists, so its place among the other lines does not matter.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBSECRET QUIET IMPORTED_TARGET GLOBAL libsecret-1)
endif()

function(korvane_use_libsecret)
  if(NOT TARGET korvane_desktop)
    return()
  endif()
  if(TARGET PkgConfig::LIBSECRET)
    target_link_libraries(korvane_desktop PUBLIC PkgConfig::LIBSECRET)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/platforms/shared/desktop/front/credential_store.cpp
                 APPEND PROPERTY COMPILE_DEFINITIONS KORVANE_HAVE_LIBSECRET=1)
    message(STATUS "libsecret found: the network password is kept in the desktop keyring")
  else()
    message(STATUS "libsecret-1 not found: the network password is kept for one session only")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvane_use_libsecret)
