# Thin wrappers over the CMake presets. Every target installs what is missing first.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build test bench run asan install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

test: build
	@ctest --preset dev -j $(JOBS)

# The whole tree under AddressSanitizer and UndefinedBehaviorSanitizer, every test run there.
asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-bench.sh build/release

# The program alone: the `pirok` launcher, the two programs it starts (libexec/pirok/pirok and
# libexec/pirok/pirok-report) and the libraries they link; not the test executables.
run: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target pirok
	@exec build/dev/pirok

# An optimised build installed under $(PREFIX): bin/pirok, the two programs it starts under
# libexec/pirok, and the desktop entry share/applications/pirok.desktop. DESTDIR=/some/root
# stages it elsewhere.
install: deps
	@cmake --preset install -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build --preset install -j $(JOBS)
	@cmake --install build/install

clean:
	rm -rf build
