# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
SANITIZE_DIR ?= $(BUILD_DIR)-sanitize
BENCH_DIR ?= $(BUILD_DIR)-bench
FUZZ_DIR ?= $(BUILD_DIR)-fuzz
TSAN_DIR ?= $(BUILD_DIR)-tsan
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# Each ctest run of `make test` goes through scripts/test-runs, which says what
# starts (and how long fuzzing takes), leaves ctest's output as it is, notes
# the results and goes on to the next run; `end` prints one line per run, the
# verdict and the totals, and fails the target when any run failed.
TEST_RUNS = scripts/test-runs $(BUILD_DIR)/test-runs.jsonl
FUZZ_RUNS = scripts/test-runs $(FUZZ_DIR)/test-runs.jsonl

.PHONY: all deps configure build sanitize-build fuzz-build tsan-build test fuzz run bench uninstall clean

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

# The fuzz targets (clang's libFuzzer), each run from its seeds for
# FUZZ_SECONDS as a test.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DVEXOR_FUZZ=ON -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# The threaded tests under ThreadSanitizer, built for the module and those
# tests only. A report fails its test, and so does a lock that the sanitizer
# does not see (it reports the unlock of an unlocked mutex); what it reports
# inside libraries we do not build is in tests/stress/tsan.supp.
TSAN_TARGETS = stress_test local_answers_test
TSAN_TESTS = Stress|FaultsUnderLoad|LocalAnswers
tsan-build: deps
	cmake -S . -B $(TSAN_DIR) -DVEXOR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)

# Only ThreadSanitizer reads it.
test: export TSAN_OPTIONS += suppressions=$(CURDIR)/tests/stress/tsan.supp
test: build sanitize-build fuzz-build tsan-build
	@$(TEST_RUNS) begin
	@$(TEST_RUNS) run plain $(BUILD_DIR) $(CTEST)
	@$(TEST_RUNS) run sanitizers $(SANITIZE_DIR) $(CTEST)
	@$(TEST_RUNS) run --each-test-takes $(FUZZ_SECONDS) fuzzing $(FUZZ_DIR) $(CTEST)
	@$(TEST_RUNS) run threads $(TSAN_DIR) $(CTEST) -R '$(TSAN_TESTS)'
	@$(TEST_RUNS) end

# Longer fuzzing runs: `make fuzz FUZZ_SECONDS=3600`.
fuzz: FUZZ_SECONDS = 900
fuzz: fuzz-build
	@$(FUZZ_RUNS) begin
	@$(FUZZ_RUNS) run --each-test-takes $(FUZZ_SECONDS) fuzzing $(FUZZ_DIR) $(CTEST)
	@$(FUZZ_RUNS) end

# Builds only what the demo runs (the target vexor_demo), no test program.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vexor_demo
	BUILD_DIR=$(BUILD_DIR) scripts/demo

# The benchmarks (bench/README.md), built in Release in a directory of their
# own; not part of `make test`. Google Benchmark flags go in BENCH_ARGS.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target vexor_bench vexor_manager_startup vexor_manager_close vexor_object_browser_exchanges vexor_deadlines vexor_file_signing vexor_device_lock vexor_local_answers
	$(BENCH_DIR)/bench/vexor_bench $(BENCH_ARGS)
	$(BENCH_DIR)/bench/manager_startup/vexor_manager_startup
	$(BENCH_DIR)/bench/manager_startup/vexor_manager_close
	$(BENCH_DIR)/bench/object_browser/vexor_object_browser_exchanges --gtest_brief=1
	$(BENCH_DIR)/bench/deadlines/vexor_deadlines
	$(BENCH_DIR)/bench/file_signing/vexor_file_signing
	$(BENCH_DIR)/bench/device_lock/vexor_device_lock
	$(BENCH_DIR)/bench/local_answers/vexor_local_answers

# Takes back the last `cmake --install $(BUILD_DIR)`: its files, the folders
# it made once they are empty (with the DESTDIR it was given); names the
# links to its p11-kit module file made by hand (cmake/uninstall.cmake).
# (Started as a make of its own, which says nothing of the folders it enters.)
uninstall:
	@MAKEFLAGS= MAKELEVEL= cmake --build $(BUILD_DIR) --target uninstall

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(TSAN_DIR) $(BENCH_DIR)
