# Guest programs and firmware images built by
# tools/build_firmware.sh are turned into C++ arrays, so the program carries
# them and no binary is ever committed.
# The DOS tools the program carries onto its disks are in guest/tools/, the
# programs the tests boot in guest/tests/ (NASM flat binaries, *.asm, and DOS
# .COM programs compiled by bcc, *.c); a test program may include a tool's
# shared file, never the other way round.
# A guest source's binary name: its first line's "output: NAME.EXT", else
# the source's name in upper case with .COM.
function(guest_output_name src base_var name_var)
  get_filename_component(base ${src} NAME_WE)
  string(TOUPPER ${base} upper)
  file(STRINGS ${src} first_line LIMIT_COUNT 1)
  set(out_name "${upper}.COM")
  if(first_line MATCHES "output: *([A-Za-z0-9_.]+)")
    set(out_name ${CMAKE_MATCH_1})
  endif()
  set(${base_var} ${base} PARENT_SCOPE)
  set(${name_var} ${out_name} PARENT_SCOPE)
endfunction()

find_program(NASM_PROGRAM nasm REQUIRED)
file(GLOB guest_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tools/*.asm ${CMAKE_SOURCE_DIR}/guest/tests/*.asm)
# Programs rebuild when a shared include changes.
file(GLOB guest_includes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tools/*.inc ${CMAKE_SOURCE_DIR}/guest/tests/*.inc)
set(embedded_inputs "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/guest)
set(embedded_names "")
foreach(src ${guest_sources})
  # A first line "; output: NAME.EXT" names the binary; default NAME.COM.
  guest_output_name(${src} base out_name)
  set(bin ${CMAKE_BINARY_DIR}/guest/${out_name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
    COMMAND ${NASM_PROGRAM} -f bin -w+all -I${CMAKE_SOURCE_DIR}/guest/tools/ -I${CMAKE_SOURCE_DIR}/guest/tests/ -o ${bin} ${src}
    DEPENDS ${src} ${guest_includes}
    # A program's own map directive ([map symbols NAME.MAP]) writes its
    # symbol map beside the binary, where the debugger's tests load it.
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/guest
    COMMENT "Assembling guest program ${out_name}")
  list(APPEND embedded_inputs ${bin})
  list(APPEND embedded_names ${out_name})
endforeach()

# C guest programs: bcc's DOS mode (-Md) makes a small-model .COM. A first
# line "/* output: NAME.COM" names the binary, as for the assembler sources.
find_program(BCC_PROGRAM bcc)
file(GLOB guest_c_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tests/*.c)
if(guest_c_sources AND NOT BCC_PROGRAM)
  message(WARNING "bcc not found: the C guest programs are not built")
  set(guest_c_sources "")
endif()
foreach(src ${guest_c_sources})
  guest_output_name(${src} base out_name)
  set(bin ${CMAKE_BINARY_DIR}/guest/${out_name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
    COMMAND ${BCC_PROGRAM} -Md -o ${bin} ${src}
    DEPENDS ${src}
    COMMENT "Compiling guest program ${out_name}")
  list(APPEND embedded_inputs ${bin})
  list(APPEND embedded_names ${out_name})
endforeach()

# Our DOS commands (guest/tools/*.c): C compiled by gcc -m16 into flat .COM
# images with the shared runtime of guest/tools/rt/ (its start-up code, its
# interrupt gate and its helpers; no C library). A first line
# "/* output: NAME.COM" names the binary.
find_program(GUEST_GCC gcc)
find_program(GUEST_LD ld)
find_program(GUEST_OBJCOPY objcopy)
file(GLOB guest_command_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tools/*.c)
if(guest_command_sources AND NOT (GUEST_GCC AND GUEST_LD AND GUEST_OBJCOPY))
  message(WARNING "gcc, ld or objcopy not found: the DOS commands are not built")
  set(guest_command_sources "")
endif()
if(guest_command_sources)
  set(rt_dir ${CMAKE_SOURCE_DIR}/guest/tools/rt)
  set(rt_out ${CMAKE_BINARY_DIR}/guest/rt)
  file(MAKE_DIRECTORY ${rt_out})
  set(guest_cflags -m16 -march=i386 -Os -mregparm=3 -std=gnu99 -ffreestanding -fno-builtin -fno-pic -fno-pie
      -fno-asynchronous-unwind-tables -fno-stack-protector -ffunction-sections -fdata-sections
      -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}/guest/tools -Wa,-I${CMAKE_BINARY_DIR}/guest)
  add_custom_command(OUTPUT ${rt_out}/crt0.o
    COMMAND ${NASM_PROGRAM} -f elf32 -w+all -o ${rt_out}/crt0.o ${rt_dir}/crt0.asm
    DEPENDS ${rt_dir}/crt0.asm
    COMMENT "Assembling the DOS commands' start-up code")
  add_custom_command(OUTPUT ${rt_out}/dosrt.o
    COMMAND ${GUEST_GCC} ${guest_cflags} -c -o ${rt_out}/dosrt.o ${rt_dir}/dosrt.c
    DEPENDS ${rt_dir}/dosrt.c ${rt_dir}/dosrt.h
    COMMENT "Compiling the DOS commands' runtime")
endif()
# A command may carry a binary assembled from guest/tools (.incbin of its
# name, found in the build folder), so it is rebuilt when one changes.
set(guest_tool_bins "")
foreach(src ${guest_sources})
  if(src MATCHES "/guest/tools/")
    guest_output_name(${src} base out_name)
    list(APPEND guest_tool_bins ${CMAKE_BINARY_DIR}/guest/${out_name})
  endif()
endforeach()
foreach(src ${guest_command_sources})
  guest_output_name(${src} base out_name)
  set(obj ${rt_out}/${base}.o)
  set(elf ${rt_out}/${base}.elf)
  set(bin ${CMAKE_BINARY_DIR}/guest/${out_name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${GUEST_GCC} ${guest_cflags} -c -o ${obj} ${src}
    COMMAND ${GUEST_LD} -m elf_i386 -T ${rt_dir}/com.ld --gc-sections --no-warn-rwx-segments -nostdlib -o ${elf}
            ${rt_out}/crt0.o ${rt_out}/dosrt.o ${obj}
    COMMAND ${GUEST_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${src} ${rt_dir}/dosrt.h ${rt_dir}/disk.h ${rt_dir}/com.ld ${rt_out}/crt0.o ${rt_out}/dosrt.o ${guest_tool_bins}
    COMMENT "Building the DOS command ${out_name}")
  list(APPEND embedded_inputs ${bin})
  list(APPEND embedded_names ${out_name})
endforeach()

# The corpus's C programs (guest/tests/corpus_c/c32*.c): gcc -m32 for the
# Pentium as compiled C reaches the recompiler, linked flat at 8400h with
# a runtime of our own for 64-bit division (rt64.c; the toolchain's library
# stays out) and put behind the 32-bit corpus frame by front.asm. A first
# line "/* output: NAME.BIN passes: n" names the image and its own pass
# count; "cflags: ..." on it adds flags to its compile.
file(GLOB corpus_c_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tests/corpus_c/c32*.c)
if(corpus_c_sources AND NOT (GUEST_GCC AND GUEST_LD AND GUEST_OBJCOPY))
  message(WARNING "gcc, ld or objcopy not found: the corpus's C programs are not built")
  set(corpus_c_sources "")
endif()
if(corpus_c_sources)
  set(cc_dir ${CMAKE_SOURCE_DIR}/guest/tests/corpus_c)
  set(cc_out ${CMAKE_BINARY_DIR}/guest/corpus_c)
  file(MAKE_DIRECTORY ${cc_out})
  set(corpus_c_flags -m32 -O2 -march=pentium -std=gnu99 -ffreestanding -fno-pic -fno-pie -fcf-protection=none
      -fno-asynchronous-unwind-tables -fno-stack-protector -Wall -Wextra -Werror)
  add_custom_command(OUTPUT ${cc_out}/rt64.o
    COMMAND ${GUEST_GCC} ${corpus_c_flags} -c -o ${cc_out}/rt64.o ${cc_dir}/rt64.c
    DEPENDS ${cc_dir}/rt64.c
    COMMENT "Compiling the corpus's C runtime")
endif()
foreach(src ${corpus_c_sources})
  guest_output_name(${src} base out_name)
  file(STRINGS ${src} first_line LIMIT_COUNT 1)
  set(own_passes 10)
  if(first_line MATCHES "passes: *([0-9]+)")
    set(own_passes ${CMAKE_MATCH_1})
  endif()
  set(extra_flags "")
  if(first_line MATCHES "cflags: *([^*]*[^ *])")
    separate_arguments(extra_flags UNIX_COMMAND "${CMAKE_MATCH_1}")
  endif()
  get_filename_component(name_id ${out_name} NAME_WE)
  set(work ${cc_out}/${base})
  set(bin ${CMAKE_BINARY_DIR}/guest/${out_name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${GUEST_GCC} ${corpus_c_flags} ${extra_flags} -c -o ${work}/${base}.o ${src}
    COMMAND ${GUEST_LD} -m elf_i386 -T ${cc_dir}/link.ld --no-warn-rwx-segments -nostdlib -o ${work}/${base}.elf
            ${work}/${base}.o ${cc_out}/rt64.o
    COMMAND ${GUEST_OBJCOPY} -O binary ${work}/${base}.elf ${work}/image.bin
    COMMAND ${NASM_PROGRAM} -f bin -w+all -I${CMAKE_SOURCE_DIR}/guest/tests/ -I${work}/ -DNAME_ID=${name_id}
            -DPASSES=${own_passes} -o ${bin} ${cc_dir}/front.asm
    DEPENDS ${src} ${cc_dir}/front.asm ${cc_dir}/link.ld ${cc_out}/rt64.o ${guest_includes}
    COMMENT "Building the corpus's C program ${out_name}"
    VERBATIM)
  list(APPEND embedded_inputs ${bin})
  list(APPEND embedded_names ${out_name})
endforeach()

# Help texts of our commands (guest/tools/*.hlp) go on the disks with DOS
# line ends under their names in upper case.
file(GLOB guest_help_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/guest/tools/*.hlp)
foreach(src ${guest_help_sources})
  get_filename_component(base ${src} NAME)
  string(TOUPPER ${base} out_name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} help_text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/guest/${out_name} CONTENT "${help_text}" @ONLY NEWLINE_STYLE CRLF)
  list(APPEND embedded_inputs ${CMAKE_BINARY_DIR}/guest/${out_name})
  list(APPEND embedded_names ${out_name})
endforeach()

# Firmware images: built outside the checkout by the set-up script; the path of
# their folder comes from the cache variable.
set(KORVANE_FIRMWARE_DIR "" CACHE PATH "Folder of the built firmware images")
if(KORVANE_FIRMWARE_DIR AND EXISTS ${KORVANE_FIRMWARE_DIR})
  file(GLOB firmware_files ${KORVANE_FIRMWARE_DIR}/*.bin ${KORVANE_FIRMWARE_DIR}/*.txt)
  foreach(f ${firmware_files})
    get_filename_component(n ${f} NAME)
    list(APPEND embedded_inputs ${f})
    list(APPEND embedded_names "firmware/${n}")
  endforeach()
endif()

# Fonts from the SeaBIOS source the firmware is built from (vgasrc/vgafonts.c,
# public-domain fonts by Joseph Gil), extracted at build time; nothing is
# committed. The 8x8 set is the CGA card's character set; with the 8x14 set
# it goes into our own EGA and CGA video BIOS (firmware/video_bios.asm),
# assembled here and padded to the sizes the machine's memory map expects.
set(KORVANE_CGA_FONT_SOURCE "" CACHE FILEPATH "SeaBIOS vgasrc/vgafonts.c holding the 8x8 glyph table")
set(cga_font_source "${KORVANE_CGA_FONT_SOURCE}")
if(NOT cga_font_source AND KORVANE_DEPS_PREFIX)
  file(GLOB cga_font_candidates "${KORVANE_DEPS_PREFIX}/../src/seabios-*/vgasrc/vgafonts.c")
  if(cga_font_candidates)
    list(SORT cga_font_candidates)
    list(GET cga_font_candidates -1 cga_font_source)
  endif()
endif()
if(cga_font_source AND EXISTS "${cga_font_source}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(font_dir ${CMAKE_BINARY_DIR}/generated/fonts)
  set(cga_font_bin ${font_dir}/font8.bin)
  set(font14_bin ${font_dir}/font14.bin)
  set(extract_font ${CMAKE_SOURCE_DIR}/tools/extract_font.py)
  add_custom_command(OUTPUT ${cga_font_bin} ${font14_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${font_dir}
    COMMAND ${Python3_EXECUTABLE} ${extract_font} ${cga_font_source} ${cga_font_bin}
    COMMAND ${Python3_EXECUTABLE} ${extract_font} ${cga_font_source} ${font14_bin} vgafont14 14
    DEPENDS ${cga_font_source} ${extract_font}
    COMMENT "Extracting the 8x8 and 8x14 character sets")
  list(APPEND embedded_inputs ${cga_font_bin})
  list(APPEND embedded_names "fonts/cga-font8.bin")
  # name in the program | assembler switch | size
  foreach(entry "vgabios-ega.bin|EGA|27136" "vgabios-cga.bin|CGA|12800")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 rom_name)
    list(GET fields 1 rom_card)
    list(GET fields 2 rom_size)
    set(rom_raw ${CMAKE_BINARY_DIR}/generated/${rom_name}.raw)
    set(rom_bin ${CMAKE_BINARY_DIR}/generated/${rom_name})
    add_custom_command(OUTPUT ${rom_bin}
      COMMAND ${NASM_PROGRAM} -f bin -w+all -D${rom_card} -I${font_dir}/ -o ${rom_raw}
              ${CMAKE_SOURCE_DIR}/firmware/video_bios.asm
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pad_rom_image.py ${rom_raw} ${rom_bin} ${rom_size}
      DEPENDS ${CMAKE_SOURCE_DIR}/firmware/video_bios.asm ${CMAKE_SOURCE_DIR}/tools/pad_rom_image.py
              ${cga_font_bin} ${font14_bin}
      COMMENT "Assembling the ${rom_card} video BIOS")
    list(APPEND embedded_inputs ${rom_bin})
    list(APPEND embedded_names "firmware/${rom_name}")
  endforeach()
else()
  message(WARNING "SeaBIOS's vgafonts.c not found (run tools/setup_deps.sh): the CGA shows blank characters "
                  "and the EGA and CGA machines have no video BIOS")
endif()

# FreeDOS: the kernel and the shell are taken out of the FreeDOS boot floppy
# that cmake/freedos.cmake found, with mtools at build time; the licence text
# comes from Debian's copy of the GPL version 2. Nothing of them is committed.
if(KORVANE_WITHOUT_FREEDOS)
  message(STATUS "The built-in FreeDOS is left out (KORVANE_WITHOUT_FREEDOS)")
else()
  set(freedos_dir ${CMAKE_BINARY_DIR}/generated/freedos)
  set(freedos_outputs ${freedos_dir}/KERNEL.SYS ${freedos_dir}/COMMAND.COM ${freedos_dir}/COPYING.TXT)
  add_custom_command(OUTPUT ${freedos_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${freedos_dir}
    COMMAND ${MCOPY_PROGRAM} -n -o -i ${freedos_floppy} ::KERNEL.SYS ${freedos_dir}/KERNEL.SYS
    COMMAND ${MCOPY_PROGRAM} -n -o -i ${freedos_floppy} ::COMMAND.COM ${freedos_dir}/COMMAND.COM
    COMMAND ${CMAKE_COMMAND} -E copy ${freedos_licence} ${freedos_dir}/COPYING.TXT
    DEPENDS ${freedos_floppy} ${freedos_licence}
    COMMENT "Taking the FreeDOS kernel and shell out of the FreeDOS boot floppy")
  list(APPEND embedded_inputs ${freedos_outputs})
  list(APPEND embedded_names "freedos/KERNEL.SYS" "freedos/FREEDOS/BIN/COMMAND.COM" "freedos/FREEDOS/COPYING.TXT")
endif()

set(embedded_cpp ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
# Lists travel to the script joined with '|', which no file name here holds.
string(JOIN "|" embedded_inputs_arg ${embedded_inputs})
string(JOIN "|" embedded_names_arg ${embedded_names})
add_custom_command(OUTPUT ${embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUT=${embedded_cpp} "-DINPUTS=${embedded_inputs_arg}" "-DNAMES=${embedded_names_arg}"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${embedded_inputs} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding guest programs and firmware"
  VERBATIM)
add_library(korvane_embedded STATIC ${embedded_cpp})
target_include_directories(korvane_embedded PUBLIC ${CMAKE_SOURCE_DIR}/src)
