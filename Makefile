# Two entry points: `make run` builds the program and runs its main job on the
# bundled examples; `make test` builds everything, runs every test and proves the
# installed program with its own self-test.
# Both first install any missing Debian packages through scripts/setup.sh.

BUILD_DIR ?= build
HEADLESS_BUILD_DIR ?= $(BUILD_DIR)-headless
JOBS ?= 2
# Warnings fail the build in `make test` (and so in CI); `make run` only shows them.
WERROR ?= ON
# Any version other than the one in CMakeLists.txt, with a two-digit part.
ANOTHER_VERSION ?= 2.10.7

.PHONY: setup configure build run test test-main test-headless format-check bench clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run_examples.sh $(BUILD_DIR)

format-check: setup
	bash scripts/check_format.sh

# The whole program with its window, every test, and the packaged program's self-test.
test-main: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELLBROOK_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	bash scripts/check_packaged.sh $(BUILD_DIR)

# The engine and launcher without the window, proving the engine needs no Qt. It
# also proves that the version is set once: it builds as if project() named
# ANOTHER_VERSION, and its tests and packaged program must pass all the same.
test-headless: setup
	cmake -S . -B $(HEADLESS_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELLBROOK_WARNINGS_AS_ERRORS=$(WERROR) -DQUELLBROOK_BUILD_GUI=OFF \
	  -DQUELLBROOK_BUILD_BENCH=OFF \
	  -DCMAKE_PROJECT_Quellbrook_INCLUDE=$(CURDIR)/tests/another_version.cmake \
	  -DQUELLBROOK_ANOTHER_VERSION=$(ANOTHER_VERSION)
	cmake --build $(HEADLESS_BUILD_DIR) -j $(JOBS)
	cd $(HEADLESS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	bash scripts/check_packaged.sh $(HEADLESS_BUILD_DIR)

test: format-check test-main test-headless

clean:
	rm -rf $(BUILD_DIR) $(HEADLESS_BUILD_DIR)
