# Short wrapper over CMake/CTest and the host-specific build scripts; `make` builds the four functions for Linux under build/.
JOBS ?= $(shell nproc)
# The build and test scripts read it too: every build runs at most JOBS jobs.
# Under make -jN (make test runs its stages under -j$(JOBS)) the jobs of all
# builds and test runs together are bounded by make's jobserver: cmake
# --build joins it (no -j of its own, a recipe marked + so that it sees it),
# and the scripts and ctest runs take a share of its slots through
# scripts/jobserver.py, whose "{jobs}" argument is that share.
export JOBS
BUILD_JOBS = $(if $(findstring --jobserver-,$(MAKEFLAGS)),,-j $(JOBS))
CMAKE_BUILD = env -u CMAKE_BUILD_PARALLEL_LEVEL cmake --build
SHARE = python3 scripts/jobserver.py share
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps linux linux-arm64 test test-linux test-arm64 sanitize test-sanitize tsan test-tsan octave package win64 macos linux-matlab release bench fuzz demo clean

all: linux

deps:
	@bash scripts/install-deps.sh

linux: deps
	cmake -S . -B build/linux $(CMAKE_FLAGS)
	+$(CMAKE_BUILD) build/linux $(BUILD_JOBS)

# The four functions, our host layer and the test programs cross-built for
# aarch64 Linux (build/linux-arm64/mex/*.mexa64); their tests run under qemu.
linux-arm64: deps
	cmake -S . -B build/linux-arm64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
	+$(CMAKE_BUILD) build/linux-arm64 $(BUILD_JOBS)

# Everything: the Linux build and its tests, the Octave, Windows, macOS and
# aarch64 builds and the release (dist/) with their tests, the aarch64 tests
# under qemu, the whole suite again under ASan and UBSan, the threaded tests
# under ThreadSanitizer, and a short fixed run of each libFuzzer target. The
# stages below run side by side as soon as what they need is built, each
# configuration built once (the Linux build folder builds its own Octave MEX
# files, with the script of `make octave`), every output in
# build/stages/<stage>.log; the end prints each stage's wall and CPU time and
# the critical path.
test: deps
	@rm -rf $(STAGES)
	@$(MAKE) --no-print-directory -k -j $(JOBS) test-stages; status=$$?; \
	  bash scripts/stages.sh report $(STAGES); exit $$status

STAGES := build/stages
# $(call stage,NAME,AFTER): the command that follows runs as stage NAME,
# which waited for the stages AFTER (joined by +, or -).
stage = bash scripts/stages.sh run $(STAGES) $(1) $(2)
SUBMAKE = $(MAKE) --no-print-directory

.PHONY: test-stages stage-win64 stage-macos stage-linux-matlab stage-release stage-linux-arm64 \
	stage-linux stage-test-linux stage-test-arm64 stage-sanitize stage-test-sanitize stage-tsan stage-test-tsan stage-fuzz
test-stages: stage-test-linux stage-test-arm64 stage-test-sanitize stage-test-tsan stage-fuzz
stage-win64:
	+@$(call stage,win64,-) $(SUBMAKE) win64
stage-macos:
	+@$(call stage,macos,-) $(SUBMAKE) macos
stage-linux-matlab:
	+@$(call stage,linux-matlab,-) $(SUBMAKE) linux-matlab
stage-release: stage-win64 stage-macos stage-linux-matlab
	+@$(call stage,release,win64+macos+linux-matlab) $(SHARE) bash scripts/release.sh
stage-linux-arm64:
	+@$(call stage,linux-arm64,-) $(SUBMAKE) linux-arm64
stage-linux:
	+@$(call stage,linux,-) $(SUBMAKE) linux
stage-test-linux: stage-linux stage-release stage-linux-arm64
	+@$(call stage,test-linux,linux+release+linux-arm64) \
	  $(SHARE) --wait 60 ctest --test-dir build/linux --output-on-failure -j {jobs}
stage-test-arm64: stage-linux-arm64
	+@$(call stage,test-arm64,linux-arm64) $(SHARE) --wait 60 ctest --test-dir build/linux-arm64 --output-on-failure -j {jobs}
stage-sanitize:
	+@$(call stage,sanitize,-) $(SUBMAKE) sanitize
stage-test-sanitize: stage-sanitize
	+@$(call stage,test-sanitize,sanitize) $(SHARE) --wait 60 ctest --test-dir build/sanitize --output-on-failure -j {jobs}
stage-tsan:
	+@$(call stage,tsan,-) $(SUBMAKE) tsan
stage-test-tsan: stage-tsan
	+@$(call stage,test-tsan,tsan) $(SUBMAKE) test-tsan
stage-fuzz:
	+@$(call stage,fuzz,-) $(SHARE) env FUZZ_RUNS=50000 bash scripts/fuzz.sh

test-linux: linux
	+$(SHARE) --wait 60 ctest --test-dir build/linux --output-on-failure -j {jobs}

test-arm64: linux-arm64
	+$(SHARE) --wait 60 ctest --test-dir build/linux-arm64 --output-on-failure -j {jobs}

sanitize: deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHRINKAGE_SANITIZE=ON
	+$(CMAKE_BUILD) build/sanitize $(BUILD_JOBS)

test-sanitize: sanitize
	+$(SHARE) --wait 60 ctest --test-dir build/sanitize --output-on-failure -j {jobs}

# The threaded tests (thread layer, kernels on every path and thread count,
# threaded MEX calls) under ThreadSanitizer: any report fails them.
tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHRINKAGE_TSAN=ON
	+$(CMAKE_BUILD) build/tsan $(BUILD_JOBS) --target threads_test kernels_test

test-tsan: tsan
	+TSAN_OPTIONS="halt_on_error=1 exitcode=66" $(SHARE) --wait 60 ctest --test-dir build/tsan --output-on-failure -j {jobs} -R '^(ThreadSetting|RunOnWorkers|WorkerPool|ThreadedKernels|ThreadedMex|AllSupported/KernelPaths)\.'

octave: deps
	+@$(SHARE) bash scripts/build-octave.sh

package: deps
	+@$(SHARE) bash scripts/package-octave.sh

# The pre-built files of the release (platforms/CMakeLists.txt), each
# platform in its own build folder through its toolchain file: 64-bit
# Windows in build/win64 (with the Wine test kit in build/win64/test), Intel
# and Apple-silicon macOS in build/maci64 and build/maca64, Linux for MATLAB
# in build/glnxa64; the separate-complex files in separate/ of each.
prebuilt = cmake -S platforms -B build/$(1) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(2).cmake $(3) && \
  $(CMAKE_BUILD) build/$(1) $(BUILD_JOBS)

win64: deps
	+$(call prebuilt,win64,mingw-w64-x86_64)

macos: deps
	+$(call prebuilt,maci64,macos,-DSHRINKAGE_MACOS_ARCH=x86_64)
	+$(call prebuilt,maca64,macos,-DSHRINKAGE_MACOS_ARCH=arm64)

linux-matlab: deps
	+$(call prebuilt,glnxa64,linux-matlab)

# dist/: the MATLAB toolbox zip (every platform's pre-built files), the
# Octave package, the source tarball and SHA256SUMS.
release: deps
	$(MAKE) win64 macos linux-matlab
	+@$(SHARE) bash scripts/release.sh

bench: linux
	@bash scripts/bench.sh

fuzz: deps
	+@$(SHARE) bash scripts/fuzz.sh

demo: deps
	@bash scripts/demo.sh

clean:
	rm -rf build dist
