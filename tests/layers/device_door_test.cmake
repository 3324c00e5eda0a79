# The desktop changes the machine only through KorvaneCore's verbs; three
# checks keep it so:
#  - a desktop-style file that writes through a device pointer does not
#    compile, nor does a write through a const view, while the same file
#    reading through the view compiles;
#  - the include check refuses the machine's mutable device access
#    (machine/korvane_core_access.h) from platforms/;
#  - the grep for `emu_core->...->field =` writes finds every planted write
#    (and no read) and finds none in platforms/, and so does the grep for
#    writes into the core's own fields (`emu_core->paused = 0`).
#   cmake -DCXX=<compiler> -DSOURCE=<checkout> -DGENERATED=<build>/generated
#         -DLAYERS_CONFIG=<build>/layers/layers.cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<folder> -P this
cmake_policy(SET CMP0007 NEW)
set(failures "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# --- compile probes ---
set(prologue "#include \"cpu/cpu.h\"\n#include \"bus/memory_bus.h\"\n#include \"devices/atapi_cdrom.h\"\n#include \"machine/korvane_core.h\"\nKorvaneCore* emu_core = nullptr;\n")
set(probe_names read write_cpu write_memory write_view write_disassembler_cpu mutable_cpu_view write_cdrom_view
    mutable_cdrom_drive)
set(probe_read "uint32_t Probe() { return emu_core->CpuView()->regs[0] + emu_core->MemoryView()->address_mask + emu_core->CdRomDriveView()->head_lba; }\n")
set(probe_write_cpu "void Probe() { emu_core->cpu->regs[0] = 1; }\n")
set(probe_write_memory "void Probe() { emu_core->memory->address_mask = 0xFFFFF; }\n")
set(probe_write_view "void Probe() { emu_core->CpuView()->regs[0] = 1; }\n")
# No accessor hands out a writable processor: the disassembler takes the const
# view, so neither its old door nor a cast-free copy of the view compiles.
set(probe_write_disassembler_cpu "void Probe() { Cpu* c = emu_core->DisassemblerCpu(); c->regs[0] = 1; }\n")
set(probe_mutable_cpu_view "void Probe() { Cpu* c = emu_core->CpuView(); c->regs[0] = 1; }\n")
# The CD-ROM drive is a view too: its tray and disc change through the verbs.
set(probe_write_cdrom_view "void Probe() { emu_core->CdRomDriveView()->EjectDisc(); }\n")
set(probe_mutable_cdrom_drive "void Probe() { AtapiCdRom* d = emu_core->GetCdRomDrive(); d->tray_open = 1; }\n")
foreach(name ${probe_names})
  file(WRITE ${WORK}/${name}.cpp "${prologue}${probe_${name}}")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE}/src -I${GENERATED} ${WORK}/${name}.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(name STREQUAL "read")
    if(NOT result EQUAL 0)
      string(APPEND failures "reading through the views did not compile:\n${err}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "${name}: a write from the desktop compiled\n")
  elseif(name STREQUAL "write_disassembler_cpu" OR name STREQUAL "mutable_cdrom_drive")
    if(NOT err MATCHES "has no member named")
      string(APPEND failures "${name}: refused for another reason than a missing accessor:\n${err}\n")
    endif()
  elseif(name STREQUAL "write_view" OR name STREQUAL "mutable_cpu_view" OR name STREQUAL "write_cdrom_view")
    if(NOT err MATCHES "read-only|const")
      string(APPEND failures "${name}: refused for another reason than constness:\n${err}\n")
    endif()
  elseif(NOT err MATCHES "private")
    string(APPEND failures "${name}: refused for another reason than the private device:\n${err}\n")
  endif()
endforeach()

# No member of KorvaneCore hands out the processor or the CD-ROM drive writable.
file(STRINGS ${SOURCE}/src/machine/korvane_core.h accessors
     REGEX "^[ \t]*(Cpu|CpuArchState|AtapiCdRom)[ \t]*[*&][ \t]*[A-Za-z_]+[ \t]*\\(")
if(accessors)
  string(APPEND failures "KorvaneCore hands out a writable processor or drive: ${accessors}\n")
endif()

# --- the include check ---
file(READ ${LAYERS_CONFIG} config)
set(tree ${WORK}/tree)
string(REGEX REPLACE "set\\(ROOT \"[^\"]*\"\\)" "set(ROOT \"${tree}\")" config "${config}")
file(WRITE ${WORK}/layers.cmake "${config}")
foreach(folder front debug app src/machine)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/machine/korvane_core_access.h "#pragma once\n")
  if(folder STREQUAL "src/machine")
    set(probe src/machine/probe.cpp)
  else()
    set(probe platforms/shared/desktop/${folder}/probe.cpp)
  endif()
  file(WRITE ${tree}/${probe} "#include \"machine/korvane_core_access.h\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCONFIG=${WORK}/layers.cmake -DSTAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(folder STREQUAL "src/machine")
    if(NOT result EQUAL 0)
      string(APPEND failures "the machine's own include of its device access was refused:\n${err}\n")
    endif()
  else()
    string(FIND "${err}" "${probe} includes machine/korvane_core_access.h" at)
    if(result EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "${probe} including the device access was not refused by name (exit ${result}):\n${err}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${tree})

# Plants each line in a file of its own, checks that the pattern finds
# exactly the planted writes, then that it finds nothing in platforms/.
function(check_grep name pattern planted reads advice)
  file(REMOVE_RECURSE ${WORK}/${name})
  set(n 0)
  foreach(line IN LISTS planted reads)
    math(EXPR n "${n} + 1")
    file(WRITE ${WORK}/${name}/line${n}.cpp "${line}\n")
  endforeach()
  execute_process(COMMAND grep -rlE "${pattern}" ${WORK}/${name} RESULT_VARIABLE result OUTPUT_VARIABLE found)
  list(LENGTH planted planted_count)
  set(n 0)
  foreach(line IN LISTS planted reads)
    math(EXPR n "${n} + 1")
    string(FIND "${found}" "/line${n}.cpp" at)
    if(n LESS_EQUAL planted_count AND at EQUAL -1)
      string(APPEND failures "the ${name} grep missed a planted write: ${line}\n")
    elseif(n GREATER planted_count AND NOT at EQUAL -1)
      string(APPEND failures "the ${name} grep took a read for a write: ${line}\n")
    endif()
  endforeach()
  execute_process(COMMAND grep -rnE "${pattern}" ${SOURCE}/platforms RESULT_VARIABLE result OUTPUT_VARIABLE found)
  if(result EQUAL 0)
    string(APPEND failures "platforms/ ${advice}:\n${found}\n")
  elseif(NOT result EQUAL 1)
    string(APPEND failures "grep failed over platforms/ (exit ${result})\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# --- the grep for writes through a device ---
# A member chain after the device: names, indexes, dots and arrows. In the
# bracket expression `]` comes first and `-` last, so both are literal.
set(write_pattern
    "(emu_core|core)(->|\\.)[A-Za-z_][A-Za-z0-9_]*(\\(\\))?->[]A-Za-z0-9_.[>-]*[[:space:]]*([-+*/%|&^]|<<|>>)?=([^=]|$)")
# The lines carry no semicolons: CMake would split them.
set(planted
    "    emu_core->cpu->regs[0] = 1"
    "    emu_core->sound->vgm_active = 0"
    "    if (emu_core->media) emu_core->media->preload = config_emulator.PreloadCDROM"
    "    emu_core->DisassemblerCpu()->eip = 0x100"
    "    core->memory->regions[2].flags |= 1"
    "    emu_core->sound->volumes[i] = emu_mixer_volumes[i]")
set(reads
    "    if (emu_core->MemoryView()->address_mask == 0) return"
    "    const uint64_t now = emu_core->SchedulerView() ? emu_core->SchedulerView()->now : 0"
    "    emu_core->SetCdPreload(config_emulator.PreloadCDROM)"
    "    x = emu_core->CpuView()->regs[0] != 0")
check_grep(write "${write_pattern}" "${planted}" "${reads}"
           "writes through a device pointer; use a KorvaneCore verb")

# --- the grep for writes into the core's own fields ---
# The run state, the stop flag and the configuration check have verbs
# (SetPaused, SetKeepRunning, RecheckConfiguration); an assignment to any
# field of the core from the desktop goes around them.
set(field_pattern
    "(^|[^A-Za-z0-9_])(emu_core|core)(->|\\.)[A-Za-z_][A-Za-z0-9_]*(\\[[^]]*\\])?[[:space:]]*([-+*/%|&^]|<<|>>)?=([^=]|$)")
set(field_planted
    "        if (emu_core) emu_core->paused = 0"
    "    emu_core->keep_running = &headless_running"
    "    if (!emu_core->ConfigurationChanged()) emu_core->running_check = emu_core->pending_check"
    "    context->core->machine_settings[3] = 1"
    "    core.boot_menu |= 1")
set(field_reads
    "    if (emu_core->paused == 0) return"
    "    const bool paused = emu_core && emu_core->paused != 0"
    "    x = emu_core->paused"
    "    emu_core->SetPaused(!emu_core->paused)"
    "    debug_core->paused = 1"
    "    context->core = nullptr")
check_grep(field "${field_pattern}" "${field_planted}" "${field_reads}"
           "writes into a field of the core; use a KorvaneCore verb")

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
