# Front door: `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
PRESET ?= debug

.PHONY: deps build release run test test-tsan test-asan bench format format-check clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target orvit-desktop

run: release
	./build/release/src/app/orvit-desktop

test: build format-check test-tsan test-asan
	ctest --preset $(PRESET) -j $(JOBS)

# The concurrency primitives, the native event channel, the capture engine (with its stress case), the
# runtime's syncs and loops, and the live streamer under ThreadSanitizer.
TSAN_TESTS := tests/async/test_async tests/native/test_native_core tests/audio_capture/test_audio_capture \
              tests/runtime/test_runtime tests/meetings/test_meetings
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan-suppressions.txt" timeout 900 build/tsan/$$t --gtest_brief=1; \
	done

# Every test but the end-to-end ones under AddressSanitizer + UndefinedBehaviorSanitizer; the first report fails the
# run (the preset builds with -fno-sanitize-recover=all and no benchmarks; the vptr check alone is recoverable so
# that a suppression list can reach it, and the test preset's halt_on_error=1 still stops at its first report). The
# descriptor-exhaustion test has that check suppressed: see scripts/ubsan-out-of-descriptors.txt.
ASAN_LABELS := unit|integration|cloud|localui|audio
test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -L '$(ASAN_LABELS)'

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./scripts/run-benchmarks.sh build/release

format:
	git ls-files -- '*.cpp' '*.hpp' '*.h' | xargs clang-format -i

# Fails when a tracked source file is not formatted as .clang-format says (`make format` fixes it).
format-check: deps
	git ls-files -- '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
