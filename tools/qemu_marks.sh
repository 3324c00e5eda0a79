# Sourced by the benchmark scripts: qemu_marks IMAGE NAME WORK boots the
# floppy IMAGE under qemu-system-i386 -accel tcg -cpu pentium with its debug
# console (port 0xE9) on a pipe in the folder WORK, stamps each line as it
# arrives, and prints the host seconds from the "NAME START" line to the
# "NAME END" line and what follows "NAME SUM " (or FAILED when a mark never
# came). The caller's cleanup kills $qemu_pid when it is set.
qemu_pid=

qemu_marks() {
    local image=$1 name=$2 work=$3 start="" end="" sum="" line
    mkfifo "$work/e9"
    qemu-system-i386 -accel tcg -cpu pentium -m 16 -display none -no-reboot -net none -serial none \
        -monitor none -drive "file=$image,if=floppy,format=raw,snapshot=on" -debugcon "pipe:$work/e9" \
        >/dev/null 2>&1 &
    qemu_pid=$!
    # The pipe stays open while QEMU runs; a program that never ends stops
    # at the read's generous bound.
    while IFS= read -r -t 600 line; do
        case "$line" in
            *"$name START"*) start=$EPOCHREALTIME ;;
            *"$name SUM "*) sum=${line#*"$name SUM "} ;;
            *"$name END"*)
                end=$EPOCHREALTIME
                break
                ;;
        esac
    done <"$work/e9"
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
    rm -f "$work/e9"
    if [ -z "$start" ] || [ -z "$end" ]; then
        echo "FAILED"
        return
    fi
    echo "$(python3 -c "print(f'{$end - $start:.3f}')") $sum"
}
