# Drives CMake. `make` builds the native program, `make win32` the Windows one, `make test` builds
# both and runs every test of both hosts, `make demo` runs the program on the example site.
JOBS ?= $(shell nproc)
NATIVE := build
WIN32DIR := build-win32
ASANDIR := build-asan
# The unit tests run shuffled, with a seed that is printed, so that an order dependence shows;
# `make test SEED=N` repeats an order.
ifeq ($(origin SEED),undefined)
SEED := $(shell echo $$(( $$(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 )))
endif
export SEED
CTEST := GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$(SEED) ctest --output-on-failure -j$(JOBS)
# Wine runs the Windows build in a prefix of its own inside the build tree, quietly, with no
# download of Mono or Gecko.
WINE_ENV := WINEPREFIX=$(CURDIR)/$(WIN32DIR)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DEMO_OUT := $(NATIVE)/demo-out
PREFIX ?= /usr/local

.PHONY: all native win32 asan test test-native test-win32 test-asan demo install package bench clean FORCE
.PHONY: fuzz test-fuzz-smoke

all: native

native:
	scripts/ensure-deps.sh native
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(NATIVE) -j$(JOBS)

win32:
	scripts/ensure-deps.sh win32
	cmake -S . -B $(WIN32DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_FLAGS)
	cmake --build $(WIN32DIR) -j$(JOBS)

asan:
	cmake -S . -B $(ASANDIR) -DCMAKE_BUILD_TYPE=Debug -DZOKNIT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASANDIR) -j$(JOBS)

test: CMAKE_FLAGS += -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
test:
	scripts/ensure-deps.sh all
	@echo "Unit tests shuffled with seed $(SEED) (make test SEED=$(SEED) repeats the order)"
	$(MAKE) test-native CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-asan CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-win32 CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-fuzz-smoke

test-native: native
	cd $(NATIVE) && $(CTEST)

test-asan: asan
	cd $(ASANDIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

test-win32: win32
	@mkdir -p $(WIN32DIR)/wineprefix
	$(WINE_ENV) wineboot -i </dev/null >/dev/null 2>&1 || true
	cd $(WIN32DIR) && $(WINE_ENV) $(CTEST); rc=$$?; $(WINE_ENV) wineserver -k >/dev/null 2>&1; exit $$rc

# Fuzzing (clang, libFuzzer, ASan, UBSan, in build-fuzz/): every target for FUZZ_SECONDS each,
# all at once; any finding fails. `make test` runs the same for a few seconds a target.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
fuzz:
	tests/fuzz/fuzz.sh $(FUZZ_SECONDS)

test-fuzz-smoke:
	tests/fuzz/fuzz.sh $(FUZZ_SMOKE_SECONDS)

demo: native
	@rm -rf $(DEMO_OUT) && mkdir -p $(DEMO_OUT)
	cd examples/site && ../../$(NATIVE)/zoknit './*.htm' -o../../$(DEMO_OUT) -v
	@echo
	@echo "The expanded site is in $(DEMO_OUT)/"

install: native
	cmake --install $(NATIVE) --prefix $(PREFIX)

package: native win32
	scripts/package.sh $(NATIVE) $(WIN32DIR)

# Benchmarks: the standard mode against the floor program, the fast mode against the limit
# program; prints a table, asserts nothing about time.
bench: native win32
	bench/run.sh

clean:
	rm -rf $(NATIVE) $(WIN32DIR) $(ASANDIR) build-fuzz
