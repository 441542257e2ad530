# The two commands a newcomer needs: `make check` and `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# cmake --build runs make inside make: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: check demo build deps clean bench release install package

deps:
	@scripts/ensure-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

# Speed and footprint figures beside the usual archivers (a few minutes; see
# bench/README.md). Release build of its own, in-process benchmarks included.
BENCH_BUILD ?= build-bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKX7_BENCH=ON -DKX7_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=DIR]: a Release build of kx7
# alone (no tests), then kx7, its man pages and bash completion under
# DESTDIR/PREFIX. make package: the same build as a .deb in RELEASE_BUILD.
PREFIX ?= /usr/local
DESTDIR ?=
RELEASE_BUILD ?= build-release
release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKX7_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --strip

package: release
	@scripts/ensure-deps.sh dpkg-dev
	cd $(RELEASE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(RELEASE_BUILD)
