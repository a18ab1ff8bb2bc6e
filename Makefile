# Thin front end over CMake. `make test` and `make demo` work alone on a fresh
# Debian 12 machine: they install what is missing, build, then run.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-linux test-windows test-sanitize fuzz demo bench package clean

all: build

deps:
	scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Everything: the Linux tests, then the device layer's tests built for
# Windows and run under Wine.
test:
	$(MAKE) test-linux
	$(MAKE) test-windows

test-linux:
	$(MAKE) deps
	$(MAKE) build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-windows:
	scripts/test-windows build-windows

# The Linux tests again, built with clang, AddressSanitizer, UBSan and leak
# checks, in build-sanitize.
test-sanitize:
	$(MAKE) deps
	JOBS=$(JOBS) scripts/test-sanitize build-sanitize

# Each libFuzzer target of tests/fuzz for FUZZ_SECONDS (60), in build-fuzz.
fuzz:
	$(MAKE) deps
	JOBS=$(JOBS) scripts/fuzz build-fuzz

demo:
	$(MAKE) deps
	$(MAKE) build
	scripts/demo $(BUILD_DIR)

bench:
	$(MAKE) deps
	$(MAKE) build
	bench/run $(BUILD_DIR)

# The Debian package, in the build folder (roduvo_VERSION_ARCH.deb).
package:
	$(MAKE) deps
	$(MAKE) build
	cd $(BUILD_DIR) && cpack

clean:
	rm -rf $(BUILD_DIR) build-windows build-sanitize build-fuzz
