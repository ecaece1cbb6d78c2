# Two entry points: `make run` builds the program and runs its main job on the
# bundled examples; `make test` builds everything, runs every test and proves the
# installed program with its own self-test.
# Both first install any missing Debian packages through scripts/setup.sh.

BUILD_DIR ?= build
JOBS ?= 2

.PHONY: setup configure build run test bench clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run_examples.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	bash scripts/check_packaged.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
