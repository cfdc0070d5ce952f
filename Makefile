# The two commands a fresh machine needs:
#   make demo   installs, builds and runs the main job
#   make test   installs, builds and runs the tests
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all setup configure build demo test bench format format-check clean screenshots

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# End-to-end conversion benchmarks next to the peers (minutes; never part of the tests).
bench: build
	@bash scripts/setup.sh bench
	@bash bench/convert/run.sh $(BUILD)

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
