# Sourced by the benchmark scripts (tools/bench_*.sh) after `set -euo
# pipefail`: what they all start from. Expects `here`, the checkout.

# Every model, in the order the scripts report them (ids as --model takes them).
bench_models=(386sx_20 386dx_33 486sx_33 486dx2_66 486dx4_100 pentium_75 pentium_90 pentium_133 pentium_166
    pentium_200)

# The built program of build folder $1: bin/korvane, or korvane at its top.
bench_program() {
    local p=$1/bin/korvane
    [ -x "$p" ] || p=$1/korvane
    [ -x "$p" ] || { echo "no built program in $1" >&2; return 1; }
    echo "$p"
}

# The FreeDOS boot floppy of the shared fixtures beside the checkout (or in
# the workplace's own copy); with --needed a missing floppy is an error,
# otherwise the caller checks whether it is there.
bench_freedos() {
    local f=$here/../shared/fixtures/freedos/freedos-boot-1440k.img
    [ -f "$f" ] || f=/work/shared/fixtures/freedos/freedos-boot-1440k.img
    if [ "${1:-}" = --needed ] && [ ! -f "$f" ]; then
        echo "the FreeDOS floppy is needed" >&2
        return 1
    fi
    echo "$f"
}

# Sets `build` from the first argument (default: the checkout's build/) and
# `models` from the rest (default: every model).
bench_build_and_models() {
    build=$(cd "${1:-$here/build}" && pwd)
    [ $# -gt 0 ] && shift
    models=("$@")
    [ ${#models[@]} -gt 0 ] || models=("${bench_models[@]}")
}

# The host core's clock now in GHz (tools/host_reference.c, built into
# folder $1 on the first call), or nothing without a C compiler. The same
# build runs slower while the host runs its cores at a lower clock; a figure
# read beside this tells such a run from a change of the program.
bench_host_reference() {
    local dir=$1
    if [ ! -x "$dir/host_reference" ]; then
        command -v cc >/dev/null || return 0
        cc -O2 -o "$dir/host_reference" "$here/tools/host_reference.c" || return 0
    fi
    "$dir/host_reference" || true
}

# The end of a run's line: the clock $2 read just before it (by
# bench_host_reference in folder $1) and one read now, or nothing when
# either is missing.
bench_host_readings() {
    local after
    after=$(bench_host_reference "$1")
    if [ -n "$2" ] && [ -n "$after" ]; then echo "; host clock $2 GHz before the run, $after GHz after it"; fi
}
