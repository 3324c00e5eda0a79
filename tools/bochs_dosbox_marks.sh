# Sourced by the benchmark scripts, beside qemu_marks.sh: the same workloads
# under Bochs and DOSBox (Debian's bochs, bochs-x and dosbox packages, which
# tools/setup_deps.sh installs for the benchmarks only; the build never needs
# them).
#
# bochs_marks IMAGE NAME WORK boots the floppy IMAGE under Bochs (a Pentium,
# 16 MB, its port 0xE9 console on, the clock not held to real time, the X
# display on a hidden X server), stamps each console line as it arrives and
# prints the host seconds from "NAME START" to "NAME END" and what follows
# "NAME SUM " (or FAILED). The caller's cleanup kills $bochs_pid when it is
# set.
#
# dosbox_seconds COMFILE PASSES WORK runs the .COM program COMFILE in
# DOSBox's dynamic core at cycles=max, once with PASSES passes and once with
# one, each from DOSBox's start to its exit, and prints the difference of the
# two host times (DOSBox has no 0xE9 console to time marks by: the start-up
# and the one pass cancel out) and the SUM the long run printed to DOS (or
# FAILED).
bochs_pid=

bochs_marks() {
    local image=$1 name=$2 work=$3 start="" end="" sum="" line
    command -v bochs >/dev/null && command -v xvfb-run >/dev/null || {
        echo "FAILED"
        return
    }
    mkfifo "$work/bochs.out"
    cat >"$work/bochs.rc" <<EOF
megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44=$image, status=inserted
boot: floppy
display_library: x
port_e9_hack: enabled=1
cpu: model=pentium
clock: sync=none
speaker: enabled=0
log: $work/bochs.log
panic: action=fatal
EOF
    # Debian's Bochs has its debugger built in: "c" sets it going.
    printf 'c\n' | xvfb-run -a bochs -q -f "$work/bochs.rc" >"$work/bochs.out" 2>&1 &
    bochs_pid=$!
    while IFS= read -r -t 600 line; do
        case "$line" in
            *"$name START"*) start=$EPOCHREALTIME ;;
            *"$name SUM "*) sum=${line#*"$name SUM "} ;;
            *"$name END"*)
                end=$EPOCHREALTIME
                break
                ;;
        esac
    done <"$work/bochs.out"
    # xvfb-run's children: Bochs and the X server it started.
    pkill -P "$bochs_pid" 2>/dev/null || true
    kill "$bochs_pid" 2>/dev/null || true
    wait "$bochs_pid" 2>/dev/null || true
    bochs_pid=
    rm -f "$work/bochs.out"
    if [ -z "$start" ] || [ -z "$end" ]; then
        echo "FAILED"
        return
    fi
    echo "$(python3 -c "print(f'{$end - $start:.3f}')") $sum"
}

# One DOSBox run of the program with the given passes: its host seconds.
dosbox_run() {
    local com=$1 passes=$2 dir=$3 t0 t1
    cat >"$dir/dosbox.conf" <<'EOF'
[sdl]
output=surface
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
EOF
    rm -f "$dir/c/OUT.TXT"
    t0=$EPOCHREALTIME
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 3600 dosbox -conf "$dir/dosbox.conf" -c "mount c $dir/c" \
        -c "c:" -c "$(basename "$com") $passes > OUT.TXT" -c exit >"$dir/dosbox.log" 2>&1 || return 1
    t1=$EPOCHREALTIME
    python3 -c "print($t1 - $t0)"
}

dosbox_seconds() {
    local com=$1 passes=$2 work=$3 dir long short sum
    command -v dosbox >/dev/null || {
        echo "FAILED"
        return
    }
    dir=$work/dosbox
    mkdir -p "$dir/c"
    cp "$com" "$dir/c/"
    long=$(dosbox_run "$com" "$passes" "$dir") || {
        echo "FAILED"
        return
    }
    sum=$(tr -d '\r' <"$dir/c/OUT.TXT" 2>/dev/null | sed -n 's/.* SUM //p')
    short=$(dosbox_run "$com" 1 "$dir") || {
        echo "FAILED"
        return
    }
    [ -n "$sum" ] || {
        echo "FAILED"
        return
    }
    echo "$(python3 -c "print(f'{max($long - $short, 0.001):.3f}')") $sum"
}
