# Set-up, build and test of the _corvalithcpp extension module and its engine.
#
#   make demo   creates .venv, installs the pinned dependencies, builds, runs examples/demo.py
#   make test   the same set-up, then the engine's C++ tests and the Python tests
#
# Everything the build needs is installed here: system packages (SYSTEM_PACKAGES below)
# through apt when they are missing, Python packages from requirements.txt into .venv.

PYTHON      ?= python3
VENV        := .venv
VPY         := $(VENV)/bin/python
BUILD_DIR   ?= build
BUILD_TYPE  ?= Release
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
SYSDEPS     := $(VENV)/.sysdeps
PYDEPS      := $(VENV)/.pydeps

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all demo test build test-cpp test-py check-includes asan asan-py asan-py-backtest tsan fuzz fuzz-build bench clean

all: build

# System packages the build needs (Debian names), one per line. The libraries are
# linked dynamically and carry permissive or LGPL licences; README.md says what each
# one is for.
SYSTEM_PACKAGES := \
	ccache \
	libgtest-dev \
	pkg-config \
	libssl-dev \
	zlib1g-dev \
	liblz4-dev \
	libzstd-dev \
	libxxhash-dev \
	libopenblas-dev \
	liblapacke-dev \
	libboost-dev \
	libboost-math-dev \
	libnlopt-dev \
	libisal-dev \
	libre2-dev \
	libsimdjson-dev \
	libtbb-dev \
	libelf-dev \
	libc6-dev

# Installs the packages that are missing (apt-get runs only then); checked again
# whenever this file changes.
$(SYSDEPS): Makefile
	@mkdir -p $(VENV)
	@missing=$$(for p in $(SYSTEM_PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "installing system packages:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@touch $@

$(PYDEPS): requirements.txt | $(SYSDEPS)
	@[ -x $(VPY) ] || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --disable-pip-version-check -r requirements.txt
	@touch $@

$(BUILD_DIR)/CMakeCache.txt: $(PYDEPS) CMakeLists.txt
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DPython_EXECUTABLE=$(CURDIR)/$(VPY) \
	    -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir)

build: $(BUILD_DIR)/CMakeCache.txt
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS)

# ctest's per-test progress goes to build/ctest.log; the console gets its one-line
# summary when everything passes, and the log without the passing lines otherwise.
test-cpp: build
	@cd $(BUILD_DIR) && if ../$(VENV)/bin/ctest --output-on-failure -j $(JOBS) > ctest.log 2>&1; then \
	    grep -E 'tests passed|Total Test time' ctest.log; \
	else \
	    grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed ' ctest.log; echo "full log: $(BUILD_DIR)/ctest.log"; exit 1; \
	fi

# The Python tests run in PYTEST_WORKERS processes (pytest-xdist; `auto`: one per core,
# 0: in this process alone), each test file whole in one of them.
PYTEST_WORKERS ?= auto

test-py: build
	$(VPY) -m pytest -q -n $(PYTEST_WORKERS) --dist loadfile tests

test: test-cpp test-py

demo: build
	$(VPY) examples/demo.py
	$(VPY) examples/backtest_demo.py

# Every source of CHECK_INCLUDE_DIRS (libraries and tests, not the Python bindings)
# compiles on its own, and all of a folder's library sources (and its tests) compile
# together in one translation unit, in file order and reversed: what the unity batches
# of the normal build rely on without it showing until a new file regroups them (a
# missing include, two file-local helpers of the same name). Syntax only, no build dir.
CHECK_INCLUDE_DIRS ?= plugins/backtest plugins/matching_engine

check-includes: $(PYDEPS)
	$(VPY) tools/check_standalone.py --jobs $(JOBS) $(CHECK_INCLUDE_DIRS)

# The engine's C++ tests in a debug build with address and undefined-behaviour
# sanitizers; any report (undefined behaviour too) fails the run.
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_stack_use_after_return=0 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

asan: $(PYDEPS)
	$(VENV)/bin/cmake -S . -B build-asan -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=Debug -DCORVALITH_SANITIZE=ON -DCORVALITH_MODULE=OFF
	$(VENV)/bin/cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

# The engine's concurrency tests (the suites of TSAN_SUITES; TSAN_TESTS=. runs them
# all) in a build with the thread sanitizer, in build-tsan; any data race report
# fails the run. tsan.supp lists the reports of code outside ours, each with its reason.
TSAN_SUITES := SharedTableReaders BasicTable StreamTableTest SegmentedColumnTest NextSegmentBufferTest SubscriptionTest \
    ParallelTest ParallelSettings Cancellation BlockingRegionTest ScalarPool CatalogSet CatalogFunctions \
    OltpStoreTest OltpCompactionTest LoggerTest RemoteServerTest SystemBuiltins.SynchronizedDictionary ProgramCacheTest \
    FuturesSnapshotEngine MemoryLimit GroupBlocksTest TileTeam
empty :=
space := $(empty) $(empty)
TSAN_TESTS ?= $(subst $(space),|,$(strip $(TSAN_SUITES)))
TSAN_ENV := TSAN_OPTIONS="second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$(CURDIR)/tsan.supp"

tsan: $(PYDEPS)
	$(VENV)/bin/cmake -S . -B build-tsan -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALITH_TSAN=ON -DCORVALITH_MODULE=OFF
	$(VENV)/bin/cmake --build build-tsan -j $(JOBS) --target engine_tests
	cd build-tsan && $(TSAN_ENV) ../$(VENV)/bin/ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# The Python tests against a sanitizer build of the module (in build-asan-py/module);
# the sanitizer runtime is preloaded into the uninstrumented interpreter, whose own
# allocations at exit are not leaks of ours. Any report fails the run; pytest captures
# only Python's output (--capture=sys), so a report that ends the process reaches the
# console instead of a capture file that dies with it. PYTEST_ARGS picks the tests (all
# of tests/ by default); asan-py-backtest runs the backtest tests, the check of every
# change to plugins/backtest.
PYTEST_ARGS ?= tests

asan-py-backtest:
	$(MAKE) asan-py PYTEST_ARGS="$(wildcard tests/test_backtest_*.py)"

asan-py: $(PYDEPS)
	$(VENV)/bin/cmake -S . -B build-asan-py -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALITH_SANITIZE=ON -DCORVALITH_TESTS=OFF \
	    -DCORVALITH_MODULE_DIR=$(CURDIR)/build-asan-py/module \
	    -DPython_EXECUTABLE=$(CURDIR)/$(VPY) \
	    -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir)
	$(VENV)/bin/cmake --build build-asan-py -j $(JOBS) --target _corvalithcpp
	CORVALITH_MODULE_DIR=$(CURDIR)/build-asan-py/module \
	    LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	    ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(VPY) -m pytest -q -p no:cacheprovider --capture=sys $(PYTEST_ARGS)

# Coverage-guided fuzz targets (libFuzzer, clang 16 from the system packages, with address
# and undefined-behaviour sanitizers): each fuzz/*_fuzz.cpp runs FUZZ_SECONDS from its
# kept seed corpus in fuzz/corpus/<target>; what it learns goes to build-fuzz/corpus.
# A crash, a sanitizer report, a leak or a slow input stops the run with the input
# saved as build-fuzz/<target>-crash-*.
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
FUZZ_FLAGS  ?= -rss_limit_mb=3072 -malloc_limit_mb=2048 -timeout=20 -print_final_stats=1

FUZZ_CLANG  ?= 16

fuzz-build: $(PYDEPS)
	@if ! command -v clang++-$(FUZZ_CLANG) >/dev/null 2>&1 || \
	    [ ! -f /usr/lib/llvm-$(FUZZ_CLANG)/lib/clang/$(FUZZ_CLANG)/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then \
	    echo "installing system packages: clang-$(FUZZ_CLANG) libclang-rt-$(FUZZ_CLANG)-dev"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-$(FUZZ_CLANG) libclang-rt-$(FUZZ_CLANG)-dev; \
	fi
	CC=clang-$(FUZZ_CLANG) CXX=clang++-$(FUZZ_CLANG) $(VENV)/bin/cmake -S . -B build-fuzz -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALITH_FUZZ=ON -DCORVALITH_MODULE=OFF -DCORVALITH_TESTS=OFF
	$(VENV)/bin/cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	    name=$${t%_fuzz}; mkdir -p build-fuzz/corpus/$$name build-fuzz/work; \
	    echo "== $$t for $(FUZZ_SECONDS) s"; \
	    (cd build-fuzz/work && ../$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	        -artifact_prefix=../$$name-crash- $$([ -f $(CURDIR)/fuzz/$$name.dict ] && echo -dict=$(CURDIR)/fuzz/$$name.dict) \
	        ../corpus/$$name $(CURDIR)/fuzz/corpus/$$name) || exit 1; \
	done

# The benchmarks, with the peers they are measured against (bench/requirements.txt);
# the backtesters run in an environment of their own (bench/peers-requirements.txt).
PEERS_VENV := .venv-peers

bench: build
	$(VPY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	[ -x $(PEERS_VENV)/bin/python ] || $(PYTHON) -m venv $(PEERS_VENV)
	$(PEERS_VENV)/bin/python -m pip install -q --disable-pip-version-check -r bench/peers-requirements.txt
	$(VPY) -m bench

clean:
	rm -rf $(BUILD_DIR) build-asan build-asan-py build-tsan build-fuzz _corvalithcpp*.so
