# Short wrapper over CMake/CTest and the host-specific build scripts; `make` builds the four functions for Linux under build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps linux test test-linux test-sanitize octave package win64 macos linux-matlab release bench fuzz demo clean

all: linux

deps:
	@bash scripts/install-deps.sh

linux: deps
	cmake -S . -B build/linux $(CMAKE_FLAGS)
	cmake --build build/linux -j $(JOBS)

# Everything: the Linux build and its tests, the Octave, Windows and macOS
# builds and the release (dist/) with their tests, the whole suite again
# under ASan and UBSan, and a short fixed run of each libFuzzer target.
test: deps
	$(MAKE) octave release
	$(MAKE) test-linux
	$(MAKE) test-sanitize
	FUZZ_RUNS=50000 bash scripts/fuzz.sh

test-linux: linux
	ctest --test-dir build/linux --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHRINKAGE_SANITIZE=ON
	cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

octave: deps
	@bash scripts/build-octave.sh

package: deps
	@bash scripts/package-octave.sh

win64: deps
	@bash scripts/build-win64.sh

macos: deps
	@bash scripts/build-macos.sh

linux-matlab: deps
	@bash scripts/build-linux-matlab.sh

# dist/: the MATLAB toolbox zip (every platform's pre-built files), the
# Octave package, the source tarball and SHA256SUMS.
release: deps
	$(MAKE) win64 macos linux-matlab
	@bash scripts/release.sh

bench: linux
	@bash scripts/bench.sh

fuzz: deps
	@bash scripts/fuzz.sh

demo: deps
	@bash scripts/demo.sh

clean:
	rm -rf build dist
