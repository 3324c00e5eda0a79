# Where the build finds the FreeDOS boot floppy that the built-in FreeDOS's
# kernel and shell come from (cmake/guest.cmake takes them out of it): the
# shared folder's fixtures/freedos/freedos-boot-1440k.img, or the image that
# FREEDOS_FLOPPY names (a cache variable, e.g. make FREEDOS_FLOPPY=...; or the
# environment variable of that name). Without it the program could make no
# C: drive, so the configure stops here, early and with both ways named,
# unless the build is asked to leave FreeDOS out.
option(KORVANE_WITHOUT_FREEDOS "Build without the built-in FreeDOS (games and the default disk then refuse to start)" OFF)
set(korvane_freedos_default "${KORVANE_SHARED_DIR}/fixtures/freedos/freedos-boot-1440k.img")
set(FREEDOS_FLOPPY "${korvane_freedos_default}" CACHE FILEPATH "FreeDOS boot floppy the kernel and shell are taken from")
# The environment variable replaces a cached path that holds no floppy, so it
# works after a configure that stopped for the want of one.
if(NOT "$ENV{FREEDOS_FLOPPY}" STREQUAL "" AND NOT EXISTS "${FREEDOS_FLOPPY}")
  set(FREEDOS_FLOPPY "$ENV{FREEDOS_FLOPPY}" CACHE FILEPATH "FreeDOS boot floppy the kernel and shell are taken from" FORCE)
endif()
set(freedos_floppy "${FREEDOS_FLOPPY}")
set(freedos_licence "/usr/share/common-licenses/GPL-2")
find_program(MCOPY_PROGRAM mcopy)
if(KORVANE_WITHOUT_FREEDOS)
  # Nothing to find.
elseif(NOT EXISTS "${freedos_floppy}" OR IS_DIRECTORY "${freedos_floppy}")
  message(FATAL_ERROR "The FreeDOS boot floppy is missing: ${freedos_floppy}\n"
    "The program takes the FreeDOS kernel and shell out of freedos-boot-1440k.img. Either put the shared folder "
    "beside the checkout (../shared/fixtures/freedos/freedos-boot-1440k.img), or name the image: "
    "make FREEDOS_FLOPPY=/path/to/freedos-boot-1440k.img (CMake: -DFREEDOS_FLOPPY=/path/to/freedos-boot-1440k.img). "
    "-DKORVANE_WITHOUT_FREEDOS=ON builds without FreeDOS.")
elseif(NOT MCOPY_PROGRAM OR NOT EXISTS "${freedos_licence}")
  message(FATAL_ERROR "mcopy (Debian package mtools) or ${freedos_licence} (base-files) is missing: "
    "the FreeDOS kernel and shell cannot be taken out of ${freedos_floppy}. Run make deps.")
endif()
