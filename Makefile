# make       set-up, both plugins, the release files in dist/, and the demo in the simulated game
# make test  set-up, then every test (native and under Wine)
# make bench the rule benchmarks (native)

JOBS ?= $(shell nproc)

.PHONY: all setup build build-windows build-native dist demo test bench clean

all: dist demo

setup:
	@scripts/setup.sh

build: build-windows build-native

# A build folder configured for another toolchain keeps its compiler whatever the preset says:
# such a folder is set up anew.
build-windows: setup
	@grep -qs '^CMAKE_TOOLCHAIN_FILE.*/cmake/clang-mingw-w64.cmake$$' build/windows/CMakeCache.txt || rm -rf build/windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

build-native: setup
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

dist: build
	mkdir -p dist
	cp build/windows/plugins/Talvane.dll build/windows/plugins/TalvaneAE.dll dist/
	build/native/tools/write_default_ini dist/Talvane.ini

demo: build
	@if [ -x scripts/demo.sh ]; then scripts/demo.sh; fi

test: build
	ctest --preset native -j $(JOBS)
	ctest --preset windows -j $(JOBS)

bench: build-native
	@for b in build/native/bench/bench_*; do "$$b"; done

clean:
	rm -rf build dist
