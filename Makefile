# Front door: every target first runs the dependency set-up, which does nothing
# when everything is already installed and built.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# The FreeDOS boot floppy the build takes the kernel and shell from, when the
# shared folder is not beside the checkout.
FREEDOS_FLOPPY ?=
# Paths inside the checkout are hashed relative to it, so a fresh clone in
# another folder still finds its objects in the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

# CI builds with warnings as errors (.ci/run sets CI=true).
WERROR := $(if $(filter-out 0 false no,$(CI)),ON,OFF)

# The test groups the sanitizer build runs (CI runs these): the ones that
# drive the devices, the sound and the save-state parser without booting
# whole systems or replaying the processor's long vector tables, which take
# ten times longer under the sanitizers. Name others to run them too, e.g.
# make test-asan ASAN_GROUPS="cpu interp savestate".
ASAN_GROUPS ?= base core devices video fpu audio
FUZZ_SECONDS ?= 60
FUZZ_ARGS ?=

.PHONY: all deps configure build test test-asan test-tsan fuzz format-check tidy run bench clean

all: build

deps:
	@bash tools/setup_deps.sh

# $(1) build folder, $(2) extra CMake arguments.
define configure_in
	@cmake -S . -B $(1) -G Ninja \
	  -DKORVANE_DEPS_PREFIX="$$(bash tools/setup_deps.sh --prefix)" \
	  -DKORVANE_FIRMWARE_DIR="$$(bash tools/setup_deps.sh --firmware-dir)" \
	  -DKORVANE_WERROR=$(WERROR) $(if $(FREEDOS_FLOPPY),-DFREEDOS_FLOPPY="$(FREEDOS_FLOPPY)") \
	  $(2) $(CMAKE_ARGS) >/dev/null
endef

configure: deps
	$(call configure_in,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release)

build: configure
	@cmake --build $(BUILD_DIR) --target korvane -j $(JOBS)
	@echo "Program: $(BUILD_DIR)/bin/korvane"

test: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# AddressSanitizer and UndefinedBehaviorSanitizer, in their own build folder.
test-asan: deps
	$(call configure_in,$(ASAN_BUILD_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=address$(,)undefined)
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS) --target $(addprefix test_,$(ASAN_GROUPS))
	@cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(space),|,$(strip $(ASAN_GROUPS))))$$'

# ThreadSanitizer over the Voodoo tests, whose render workers are the
# threads that share memory with the emulation thread.
test-tsan: deps
	$(call configure_in,$(TSAN_BUILD_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread)
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target test_video test_core
	@TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD_DIR)/tests/test_video --gtest_brief=1 --gtest_filter='Voodoo*'
	@TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD_DIR)/tests/test_core --gtest_brief=1 --gtest_filter='VoodooMachine*'

# The save-state fuzzer and the CD-ROM extension's ISO view fuzzer (clang's
# libFuzzer with both sanitizers), FUZZ_SECONDS each; FUZZ_ARGS go to libFuzzer.
fuzz: deps
	$(call configure_in,$(FUZZ_BUILD_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address$(,)undefined)
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_save_state fuzz_imports fuzz_network fuzz_session fuzz_gdb fuzz_folder_disk fuzz_cd_view
	@KORVANE_FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) bash fuzz/run_fuzz.sh $(FUZZ_SECONDS) $(FUZZ_ARGS)
	@KORVANE_FUZZ_BUILD_DIR=$(FUZZ_BUILD_DIR) bash fuzz/run_fuzz.sh cd $(FUZZ_SECONDS) $(FUZZ_ARGS)

# Every tracked C++ file as .clang-format wants it.
format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The .clang-tidy checks over the program's sources (slow; not part of CI).
tidy: configure
	@run-clang-tidy -quiet -p $(BUILD_DIR) -j $(JOBS) '$(CURDIR)/(src|platforms)/'

# With a display the program opens its window; without one it runs headless
# with the MCP server on standard input and output. ARGS adds options.
# Without a display standard output is the MCP client's channel, so every
# line of the set-up and the build goes to standard error instead.
ifneq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
RUN_ARGS ?=
RUN_BUILD_OUTPUT :=
else
RUN_ARGS ?= --headless --mcp-stdio
RUN_BUILD_OUTPUT := 1>&2
endif
run:
	@$(MAKE) --no-print-directory build $(RUN_BUILD_OUTPUT)
	@$(BUILD_DIR)/bin/korvane $(RUN_ARGS) $(ARGS)

bench: configure
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)

, := ,
space := $(empty) $(empty)
