# Entry points: make run, make test, make bench, make clean.

NPROC := $(shell nproc)
CMAKE_CONFIGURE := cmake -S . -G Ninja

.PHONY: run test bench clean deps release

deps:
	bash scripts/install-deps

# A folder is configured once; after that its build re-runs cmake when needed.
build/test/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=address,undefined

build/tsan/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=thread -DQOR_TEST_SET=concurrency

build/release/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=Release -DQOR_SANITIZE=

# The ASan/UBSan run comes last so that its summary closes the output.
test: | deps build/tsan/build.ninja build/test/build.ninja
	cmake --build build/tsan -j$(NPROC)
	ctest --test-dir build/tsan --output-on-failure --no-label-summary -j$(NPROC)
	cmake --build build/test -j$(NPROC)
	ctest --test-dir build/test --output-on-failure --no-label-summary --no-tests=error -j$(NPROC)

release: | deps build/release/build.ninja
	cmake --build build/release -j$(NPROC)

run: release
	build/release/softphone_gui/softphone

bench: release
	@if [ -x build/release/bench/qor_bench ]; then \
		build/release/bench/qor_bench; \
	else \
		echo "No benchmarks yet: bench/ has no sources."; \
	fi

clean:
	rm -rf build
