# Thin wrappers: each target sets up, configures and builds, then does its job.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
SANITIZE_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup configure build run test sanitize bench clean fleet-demo

setup:
	@scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run $(BUILD)

# velora-fleet against 20 simulated devices, three of which fail on purpose.
fleet-demo: build
	scripts/fleet-demo $(BUILD) 20 3

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit and integration tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own; any report ends its test with a failure.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# LeakSanitizer stays on: these tests leave no leak report, not even inside Qt.
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_BUILD_SIM=OFF -DVELORA_BUILD_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target velora_unit_integration_tests
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest -L 'unit|integration' --output-on-failure -j $(JOBS)

# A Release build of its own, so the test build stays as it is: make bench BENCH_ARGS=--quick
bench: setup
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELORA_BUILD_TESTS=OFF -DVELORA_BUILD_SIM=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run $(BENCH_BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)

# libFuzzer targets in a clang build of their own, each run FUZZ_SECONDS from its seed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: setup
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows build, cross-compiled with MinGW-w64 (scripts/windows): its dependencies are built
# once into ~/.cache/velora-windows (about half an hour the first time), then the project in
# build-windows. test-windows runs the tests under Wine; windows-installer makes the NSIS installer.
.PHONY: windows test-windows windows-installer
windows:
	scripts/windows build
test-windows:
	scripts/windows test
windows-installer:
	scripts/windows installer
