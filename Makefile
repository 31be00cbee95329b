# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
SANITIZE_DIR ?= $(BUILD_DIR)-sanitize
JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all deps configure build sanitize-build test run clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The same code and tests under AddressSanitizer (with leak checks) and
# UndefinedBehaviorSanitizer; any report fails its test.
sanitize-build: deps
	cmake -S . -B $(SANITIZE_DIR) -DVEXOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

test: build sanitize-build
	cd $(BUILD_DIR) && $(CTEST)
	cd $(SANITIZE_DIR) && $(CTEST)

run: build
	BUILD_DIR=$(BUILD_DIR) scripts/demo

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
