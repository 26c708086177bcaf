# Drives CMake. `make` builds the native program, `make win32` the Windows one, `make test` builds
# every build and runs every test of both hosts and the cross machines, `make demo` runs the
# program on the example site, `make package` makes the .deb and the Windows zip.
# `make`, `make demo` and `make install` need a C++ compiler and CMake only; every other step
# installs what it needs (scripts/ensure-deps.sh names it).
JOBS ?= $(shell nproc)
NATIVE := build
WIN32DIR := build-win32
ASANDIR := build-asan
CROSS_MACHINES := arm64 s390x
# The cross machines that get a Debian package; its Depends needs the machine's run-time packages
# (multi-arch), which Debian's security updates keep in step with the native ones for these only.
PACKAGE_MACHINES := arm64
# The unit tests run shuffled, with a seed that is printed, so that an order dependence shows;
# `make test SEED=N` repeats an order.
ifeq ($(origin SEED),undefined)
SEED := $(shell echo $$(( $$(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 )))
endif
export SEED
CTEST := GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$(SEED) ctest --output-on-failure -j$(JOBS)
# Which native tests run, by their labels (tests/CMakeLists.txt): the quick loop leaves out the
# slow ones (a whole build of their own), which `make test` runs with the rest.
NATIVE_TESTS ?= -LE slow
# Tests are built only by the steps that run them, so that a plain build needs no GoogleTest.
TESTS ?= OFF
DEPS_TEST = $(if $(filter ON,$(TESTS)),test)
# The native tests also validate SARIF logs, run pre-commit and drive a browser; the npm
# registry's tools live in a cache folder of their own.
DEPS_NATIVE_TEST = $(if $(filter ON,$(TESTS)),sarif precommit browser)
export ZOKNIT_TOOLS ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),$(HOME)/.cache)/zoknit-tools
# Wine runs the Windows build in a prefix of its own inside the build tree, quietly, with no
# download of Mono or Gecko.
WINE_ENV := WINEPREFIX=$(CURDIR)/$(WIN32DIR)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DEMO_OUT := $(NATIVE)/demo-out
PREFIX ?= /usr/local

.PHONY: all native win32 asan test test-native test-win32 test-asan demo graph install bench bench-live clean FORCE
.PHONY: fuzz test-fuzz-smoke package deb zip package-arm64 test-reproducible test-cross
.PHONY: $(addprefix cross-,$(CROSS_MACHINES)) $(addprefix test-,$(CROSS_MACHINES))

all: native

native:
	scripts/ensure-deps.sh build $(DEPS_TEST) $(DEPS_NATIVE_TEST)
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release -DZOKNIT_TESTS=$(TESTS) $(CMAKE_FLAGS)
	cmake --build $(NATIVE) -j$(JOBS)

win32:
	scripts/ensure-deps.sh build win32 $(DEPS_TEST)
	cmake -S . -B $(WIN32DIR) -DCMAKE_BUILD_TYPE=Release -DZOKNIT_TESTS=$(TESTS) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_FLAGS)
	cmake --build $(WIN32DIR) -j$(JOBS)

asan:
	scripts/ensure-deps.sh build test
	cmake -S . -B $(ASANDIR) -DCMAKE_BUILD_TYPE=Debug -DZOKNIT_SANITIZE=ON -DZOKNIT_TESTS=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(ASANDIR) -j$(JOBS)

# Linux cross builds in build-<machine>/, run under qemu-user: `make cross-arm64`, `make test-s390x`.
$(addprefix cross-,$(CROSS_MACHINES)): cross-%:
	scripts/ensure-deps.sh build cross-$* $(DEPS_TEST)
	cmake -S . -B build-$* -DCMAKE_BUILD_TYPE=Release -DZOKNIT_TESTS=$(TESTS) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/cross-$*.cmake $(CMAKE_FLAGS)
	cmake --build build-$* -j$(JOBS)

test: CMAKE_FLAGS += -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
test:
	scripts/ensure-deps.sh build test sarif precommit browser deb zip win32 fuzz \
	  $(addprefix cross-,$(CROSS_MACHINES)) $(addprefix deb-,$(PACKAGE_MACHINES))
	@echo "Unit tests shuffled with seed $(SEED) (make test SEED=$(SEED) repeats the order)"
	$(MAKE) test-native CMAKE_FLAGS="$(CMAKE_FLAGS)" NATIVE_TESTS=
	$(MAKE) test-asan CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-win32 CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-cross CMAKE_FLAGS="$(CMAKE_FLAGS)"
	$(MAKE) test-fuzz-smoke
	$(MAKE) test-reproducible

test-native: TESTS := ON
test-native: native
	cd $(NATIVE) && $(CTEST) $(NATIVE_TESTS)

# The sanitizers watch the unit, black-box and fuzz-corpus tests; the integrations run the
# same programs through other tools, and the native build runs them.
test-asan: asan
	cd $(ASANDIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST) -LE integration

test-win32: TESTS := ON
test-win32: win32
	@mkdir -p $(WIN32DIR)/wineprefix
	$(WINE_ENV) wineboot -i </dev/null >/dev/null 2>&1 || true
	cd $(WIN32DIR) && $(WINE_ENV) $(CTEST); rc=$$?; $(WINE_ENV) wineserver -k >/dev/null 2>&1; exit $$rc

test-cross: $(addprefix test-,$(CROSS_MACHINES))

$(addprefix test-,$(CROSS_MACHINES)): test-%:
	$(if $(filter $*,$(PACKAGE_MACHINES)),scripts/ensure-deps.sh deb deb-$*)
	$(MAKE) cross-$* TESTS=ON CMAKE_FLAGS="$(CMAKE_FLAGS) \
	  -DZOKNIT_CROSS_PACKAGE=$(if $(filter $*,$(PACKAGE_MACHINES)),ON,OFF)"
	cd build-$* && $(CTEST)

# Fuzzing (clang, libFuzzer, ASan, UBSan, in build-fuzz/): every target for FUZZ_SECONDS each,
# all at once; any finding fails. `make test` runs the same for a few seconds a target.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
fuzz:
	tests/fuzz/fuzz.sh $(FUZZ_SECONDS)

test-fuzz-smoke:
	tests/fuzz/fuzz.sh $(FUZZ_SMOKE_SECONDS)

# Builds the packages twice, in two clones of the last commit, and compares their digests.
test-reproducible:
	scripts/ensure-deps.sh build test deb zip win32
	tests/packaging/reproducible.sh

demo: native
	@rm -rf $(DEMO_OUT) && mkdir -p $(DEMO_OUT)
	cd examples/site && ../../$(NATIVE)/zoknit './*.htm' -o../../$(DEMO_OUT) -v
	@echo
	@echo "The expanded site is in $(DEMO_OUT)/"

# The README's picture of the example site's includes: zoknit-check --graph, drawn by Graphviz.
graph: native
	scripts/ensure-deps.sh graph
	scripts/example-graph.sh $(NATIVE)/zoknit-check docs/example-site.svg

install: native
	cmake --install $(NATIVE) --prefix '$(subst ','\'',$(PREFIX))'

# The Debian package of the native build, the zip of the Windows build, and an arm64 package.
package: deb zip

deb: native
	scripts/ensure-deps.sh deb
	scripts/make-deb.sh $(NATIVE)

zip: win32
	scripts/ensure-deps.sh zip
	scripts/make-zip.py $(WIN32DIR)

package-arm64: cross-arm64
	scripts/ensure-deps.sh deb deb-arm64
	scripts/make-deb.sh build-arm64

# Benchmarks: the standard mode against the floor program, the fast mode against the limit
# program; prints a table, asserts nothing about time.
bench: native win32
	scripts/ensure-deps.sh bench
	bench/run.sh

# zoknit-site watch and serve as an author meets them: a save to its output, to the open page
# reloaded in Chromium, the idle watch's CPU and memory; prints a table.
bench-live: native
	scripts/ensure-deps.sh bench browser
	bench/live.py $(NATIVE)/bench-live $(NATIVE)/zoknit-site

clean:
	rm -rf $(NATIVE) $(WIN32DIR) $(ASANDIR) build-fuzz $(addprefix build-,$(CROSS_MACHINES))
