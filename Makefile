# Thin wrapper over CMake; every target works on a fresh checkout.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all demo test sanitize tsan bench install package clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# both programs on the bundled example table; results in $(BUILD)/demo/
demo: all
	mkdir -p $(BUILD)/demo
	$(BUILD)/micalc -i examples/expression.tsv -o $(BUILD)/demo/expression.mi
	$(BUILD)/cecalc -i examples/expression.tsv -s 0.8 -t 4 \
	  -o $(BUILD)/demo/expression.ce -f $(BUILD)/demo/expression.flt
	@echo "results: $(BUILD)/demo/"

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DVANTOR_SANITIZE=ON"

# the tests labelled "tsan" (those that work on threads) under ThreadSanitizer
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) -DVANTOR_TSAN=ON
	cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j$(JOBS)

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON -DVANTOR_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	build-bench/bench/vantor_bench
	bench/peak_memory.sh build-bench
	bench/whole_run.sh build-bench

install: all
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# the Debian packages, from a release build of their own under /usr:
# build-deb/vantor_<version>_amd64.deb, libvantor-dev_... and, with MPI, vantor-mpi_...
package:
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVANTOR_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-deb -j$(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-bench build-deb
