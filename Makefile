# Short wrapper over CMake/CTest and the host-specific build scripts; `make` builds the four functions for Linux under build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps linux linux-arm64 test test-linux test-arm64 test-sanitize test-tsan octave package win64 macos linux-matlab release bench fuzz demo clean

all: linux

deps:
	@bash scripts/install-deps.sh

linux: deps
	cmake -S . -B build/linux $(CMAKE_FLAGS)
	cmake --build build/linux -j $(JOBS)

# The four functions, our host layer and the test programs cross-built for
# aarch64 Linux (build/linux-arm64/mex/*.mexa64); their tests run under qemu.
linux-arm64: deps
	cmake -S . -B build/linux-arm64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
	cmake --build build/linux-arm64 -j $(JOBS)
	@bash scripts/tree-stamp.sh write build/linux-arm64

# Everything: the Linux build and its tests, the Octave, Windows, macOS and
# aarch64 builds and the release (dist/) with their tests, the aarch64 tests
# under qemu, the whole suite again under ASan and UBSan, the threaded tests
# under ThreadSanitizer, and a short fixed run of each libFuzzer target.
test: deps
	$(MAKE) octave release linux-arm64
	$(MAKE) test-linux
	$(MAKE) test-arm64
	$(MAKE) test-sanitize
	$(MAKE) test-tsan
	FUZZ_RUNS=50000 bash scripts/fuzz.sh

test-linux: linux
	ctest --test-dir build/linux --output-on-failure -j $(JOBS)

test-arm64: linux-arm64
	ctest --test-dir build/linux-arm64 --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHRINKAGE_SANITIZE=ON
	cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

# The threaded tests (thread layer, kernels on every path and thread count,
# threaded MEX calls) under ThreadSanitizer: any report fails them.
test-tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHRINKAGE_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target threads_test kernels_test
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -R '^(ThreadSetting|RunOnWorkers|WorkerPool|ThreadedKernels|ThreadedMex|AllSupported/KernelPaths)\.'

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
