# The two commands of the README: `make run` and `make test`. Both install what is missing first.
# `make run` and `make bench` use the optimised build (build/release); `make test` the unoptimised
# one with assertions (build/dev, or PRESET=release / asan).
PRESET ?= dev
BUILD := build/$(PRESET)
RELEASE := build/release
JOBS ?= $(shell nproc)

# The compiler cache's settings are in the presets' compiler launcher (CMakePresets.json), so a
# plain `cmake --build` (an IDE's) shares the cache with `make` and with fresh clones elsewhere.

.PHONY: deps configure build run test bench clean format

deps:
	@scripts/install-deps

# Says "the first time takes a minute" only when the build folder is new: $(call configuring,DIR).
configuring = if [ -f $(1)/CMakeCache.txt ]; then echo "[make] configuring $(1)"; \
  else echo "[make] configuring $(1) (the first time takes a minute)"; fi

configure: deps
	@$(call configuring,$(BUILD))
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@echo "[make] building $(BUILD)"
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program, optimised: no test or benchmark is built on the way. Without a display there
# is nowhere to show it, so that is found out before anything is installed or built.
run:
	@scripts/run-program --check-display
	@scripts/install-deps
	@$(call configuring,$(RELEASE))
	@cmake --preset release >/dev/null
	@echo "[make] building the program"
	@cmake --build $(RELEASE) -j $(JOBS) --target marrowlight-computer
	@echo "[make] starting $(RELEASE)/marrowlight-computer"
	@scripts/run-program $(RELEASE)/marrowlight-computer

# TESTS=native runs only the native suites (CI runs the front end's once, with PRESET=asan).
# SUITE=<folder> (or several, space-separated: SUITE="tray permissions") builds and runs only
# those test folders' programs (tests/<layer>/<folder>/, target test_<folder>), not the others
# nor the front end's.
TESTS ?= all
SUITE ?=
ifeq ($(strip $(SUITE)),)
test: build
	@scripts/run-tests $(if $(filter native,$(TESTS)),--native-only) $(BUILD)
else
test: configure
	@echo "[make] building $(addprefix test_,$(SUITE))"
	@cmake --build $(BUILD) -j $(JOBS) --target $(addprefix test_,$(SUITE))
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
	  -L '^($(subst $(eval) ,|,$(strip $(SUITE))))$$'
endif

# BENCH_TIME: seconds per figure (CI runs each benchmark briefly, to catch optimised-only faults);
# BENCH_STRICT=1 fails on the first benchmark that fails.
BENCH_TIME ?= 0.2
BENCH_STRICT ?=
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) --target benchmarks marrowlight-computer
	@for b in $(RELEASE)/bench_*_bench; do \
	  [ -x "$$b" ] || continue; \
	  "$$b" --benchmark_min_time=$(BENCH_TIME) || { echo "$$b failed" >&2; [ -z "$(BENCH_STRICT)" ] || exit 1; }; \
	done
	@bench/app/webkit/start-idle-quit $(RELEASE) 1 1 || { echo "start-idle-quit failed" >&2; [ -z "$(BENCH_STRICT)" ] || exit 1; }

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build

# Fuzz harnesses (fuzz/), optimised, with the sanitizers, instrumented for AFL++'s persistent
# mode; not part of `make test`.
FUZZ_BUILD := build/fuzz
.PHONY: fuzz
fuzz:
	@cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFUZZ_AFL_RUNTIME=ON \
	  -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
