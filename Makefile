# Two entry points: `make run` builds the program and runs its main job on the
# bundled examples; `make test` builds everything, runs every test and proves the
# installed program with its own self-test.
# Both first install any missing Debian packages through scripts/setup.sh: `make run`
# only those the program's build needs, `make test` those of the checks too.
# Both build in BUILD_DIR with the same settings, so `make test` reuses every object
# that `make run` compiled.

BUILD_DIR ?= build
HEADLESS_BUILD_DIR ?= $(BUILD_DIR)-headless
JOBS ?= 2
# Warnings fail the build, in `make run` and `make test` alike (CI builds this way).
WERROR ?= ON
# Any version other than the one in CMakeLists.txt, with a two-digit part.
ANOTHER_VERSION ?= 2.10.7
# The headless build's compilers: clang, so that `make test` covers both compilers
# (test-main builds with CMake's default, GCC on Debian).
HEADLESS_COMPILERS ?= CC=clang CXX=clang++

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELLBROOK_WARNINGS_AS_ERRORS=$(WERROR)

.PHONY: setup setup-build configure build run test test-main test-headless format-check clean

setup:
	bash scripts/setup.sh

setup-build:
	bash scripts/setup.sh --build-only

# A first configuration leaves the tests out, whose packages `make run` does not
# install; `make test` turns them on, and they stay on.
configure: setup-build
	$(CONFIGURE) $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DQUELLBROOK_BUILD_TESTS=OFF)

# The program alone.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quellbrook

run: build
	bash scripts/run_examples.sh $(BUILD_DIR)

format-check: setup
	bash scripts/check_format.sh

# The whole program with its window, every test, the benchmarks and fuzz replays
# built; the installed, archived and Debian-packaged program's self-test; and the
# Windows system seam compiled for Windows (syntax only).
test-main: setup
	$(CONFIGURE) -DQUELLBROOK_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	bash scripts/check_packaged.sh $(BUILD_DIR)
	bash scripts/check_windows_syntax.sh --platform $(BUILD_DIR)

# The engine and the program without the window, in a configuration that never looks
# for Qt, proving the engine needs none: it builds only the program, the manifest
# signer and the tests that check the version, runs the example batch, those tests and
# the packaging check. It also proves that the version is set once: it builds as if
# project() named ANOTHER_VERSION. It installs as a portable folder, as the Windows
# archive does, and writes workbooks through zlib instead of ISA-L, running the
# workbook writer's tests too. Every other test runs once, in test-main.
test-headless: setup
	$(HEADLESS_COMPILERS) cmake -S . -B $(HEADLESS_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLBROOK_WARNINGS_AS_ERRORS=$(WERROR) \
	  -DQUELLBROOK_BUILD_GUI=OFF -DQUELLBROOK_BUILD_BENCH=OFF \
	  -DQUELLBROOK_INSTALLATION=portable -DQUELLBROOK_DEFLATE=zlib \
	  -DCMAKE_PROJECT_Quellbrook_INCLUDE=$(CURDIR)/tests/another_version.cmake \
	  -DQUELLBROOK_ANOTHER_VERSION=$(ANOTHER_VERSION)
	cmake --build $(HEADLESS_BUILD_DIR) -j $(JOBS) \
	  --target quellbrook quellbrook_sign_manifest version_tests deflate_tests
	bash scripts/run_examples.sh $(HEADLESS_BUILD_DIR)
	cd $(HEADLESS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 \
	  -L '^(version|deflate)$$' --no-tests=error
	bash scripts/check_packaged.sh $(HEADLESS_BUILD_DIR)

test: format-check test-main test-headless

clean:
	rm -rf $(BUILD_DIR) $(HEADLESS_BUILD_DIR)
