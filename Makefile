# Front door: `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
PRESET ?= debug
# `make install`: where the program goes (DESTDIR, when set, is put before it, as packaging expects).
PREFIX ?= /usr/local

.PHONY: deps test-deps build release run install test test-tsan test-asan test-plain bench format format-check clean

# What building and running the program needs; test-deps adds the tests' packages (apt) and the page tests' npm
# packages.
deps:
	./scripts/install-deps.sh

test-deps:
	./scripts/install-deps.sh --test

build: test-deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The program and the windowed module it loads (the orvit-desktop target depends on it), without tests or
# benchmarks.
release: deps
	cmake --preset release -DORVIT_BUILD_TESTS=OFF -DORVIT_BUILD_BENCH=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target orvit-desktop

run: release
	./build/release/src/app/orvit-desktop

# The program (stripped of its debug information), its module, the desktop entry and the icon. It registers
# nothing with the desktop: the README says how.
install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)" --strip

# Every test, each built and run once: the sanitized set under AddressSanitizer, the plain set in the debug build
# (the sets are made by label in CMakeLists.txt), and the threading-heavy ones under ThreadSanitizer as well.
test: format-check test-tsan test-asan test-plain

# The concurrency primitives, the native event channel, the capture engine (with its stress case), the
# runtime's syncs and loops, and the live streamer under ThreadSanitizer; JOBS shards side by side, as these
# tests mostly wait (scripts/run-tsan-tests.sh).
TSAN_TESTS := tests/async/test_async tests/native/test_native_core tests/audio_capture/test_audio_capture \
              tests/runtime/test_runtime tests/meetings/test_meetings
test-tsan: test-deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	./scripts/run-tsan-tests.sh $(JOBS) $(CURDIR)/scripts/tsan-suppressions.txt $(addprefix build/tsan/,$(TSAN_TESTS))

# Every test but the end-to-end ones (some also carry the audio label) under AddressSanitizer +
# UndefinedBehaviorSanitizer; the first report fails the run (the preset builds with -fno-sanitize-recover=all and
# no benchmarks; the vptr check alone is recoverable so that a suppression list can reach it, and the test preset's
# halt_on_error=1 still stops at its first report). The descriptor-exhaustion test has that check suppressed: see
# scripts/ubsan-out-of-descriptors.txt. The preset links without PIE: the sanitizers' tables would otherwise cost
# each test process a second of relocations at start.
ASAN_LABELS := unit|integration|cloud|localui|audio
test-asan: test-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target sanitized_tests
	ctest --preset asan -j $(JOBS) -L '$(ASAN_LABELS)' -LE e2e

# The real binary end to end, the windows and the pages (and the benchmarks built) in the debug build.
PLAIN_LABELS := e2e|native|pages
test-plain: test-deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target plain_tests
	ctest --preset $(PRESET) -j $(JOBS) -L '$(PLAIN_LABELS)' -LE 'unit|integration'

bench: test-deps
	cmake --preset release -DORVIT_BUILD_TESTS=ON -DORVIT_BUILD_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
	./scripts/run-benchmarks.sh build/release

format:
	git ls-files -- '*.cpp' '*.hpp' '*.h' | xargs clang-format -i

# Fails when a tracked source file is not formatted as .clang-format says (`make format` fixes it).
format-check: test-deps
	git ls-files -- '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
