# Thin front end over CMake. `make test` and `make demo` work alone on a fresh
# Debian 12 machine: they install what is missing, build, then run.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-linux test-windows demo bench package clean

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
	rm -rf $(BUILD_DIR) build-windows
