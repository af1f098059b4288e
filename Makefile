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

.PHONY: all demo test build test-cpp test-py asan bench clean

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
	libtbb-dev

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

test-py: build
	$(VPY) -m pytest -q tests

test: test-cpp test-py

demo: build
	$(VPY) examples/demo.py

# The engine's C++ tests in a debug build with address and undefined-behaviour sanitizers.
asan: $(PYDEPS)
	$(VENV)/bin/cmake -S . -B build-asan -G Ninja \
	    -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	    -DCMAKE_BUILD_TYPE=Debug -DCORVALITH_SANITIZE=ON -DCORVALITH_MODULE=OFF
	$(VENV)/bin/cmake --build build-asan -j $(JOBS)
	cd build-asan && ../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

# The benchmarks, with the peers they are measured against (bench/requirements.txt).
bench: build
	$(VPY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	$(VPY) -m bench

clean:
	rm -rf $(BUILD_DIR) build-asan _corvalithcpp*.so
