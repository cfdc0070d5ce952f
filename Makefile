# The two commands a fresh machine needs:
#   make demo   installs, builds and runs the main job
#   make test   installs, builds and runs the tests
BUILD ?= build
JOBS ?= 2
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Developers' and CI builds treat warnings as errors; a plain cmake build of any type does not.
CMAKE_FLAGS ?= -DVX_WERROR=ON

.PHONY: all setup configure build demo test bench fuzz format format-check clean screenshots package

all: build

setup:
	@bash scripts/setup.sh test

# Everything: programs, wizard, tests, benchmarks and packaging (the switches are given each time,
# so a build folder configured by `make demo` comes back whole).
configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DVX_BUILD_TESTS=ON -DVX_BUILD_WIZARD=ON \
	    -DVX_BUILD_BENCH=ON -DVX_BUILD_PACKAGING=ON -DVX_BUILD_E2E=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: vellumex-cli (and its metafile helper), from the demo's packages.
demo:
	@bash scripts/setup.sh demo
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DVX_BUILD_TESTS=OFF -DVX_BUILD_WIZARD=OFF \
	    -DVX_BUILD_BENCH=OFF -DVX_BUILD_PACKAGING=OFF -DVX_BUILD_E2E=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vellumex-cli
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Debian package (build/vellumex_<version>_<arch>.deb), checked by lintian where installed.
package: build
	@cd $(BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null; then lintian --tag-display-limit 0 $(BUILD)/vellumex_*.deb; fi

# End-to-end conversion benchmarks next to the peers (minutes; never part of the tests).
bench: build
	@bash scripts/setup.sh bench
	@bash bench/convert/run.sh $(BUILD)

# Runs every fuzz target (or FUZZ_TARGETS) for FUZZ_SECONDS each; findings land in fuzz/crashes/.
fuzz:
	@bash scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

screenshots: configure
	@bash scripts/setup.sh desktop
	@cmake --build $(BUILD) -j $(JOBS) --target vellumex-wizard
	@bash scripts/screenshots.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-15 -i

format-check: setup
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format-15 --dry-run --Werror

clean:
	rm -rf $(BUILD)
