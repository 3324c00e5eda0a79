# Front door: every target first runs the dependency set-up, which does nothing
# when everything is already installed and built.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Paths inside the checkout are hashed relative to it, so a fresh clone in
# another folder still finds its objects in the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@bash tools/setup_deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DKORVANE_DEPS_PREFIX="$$(bash tools/setup_deps.sh --prefix)" \
	  -DKORVANE_FIRMWARE_DIR="$$(bash tools/setup_deps.sh --firmware-dir)" $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --target korvane -j $(JOBS)
	@echo "Program: $(BUILD_DIR)/bin/korvane"

test: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Until the desktop window exists, the main job is a headless machine driven
# through the MCP server on standard input and output; ARGS adds options to it.
RUN_ARGS ?= --headless --mcp-stdio
run: build
	@$(BUILD_DIR)/bin/korvane $(RUN_ARGS) $(ARGS)

bench: configure
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
