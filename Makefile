# Thin wrapper over the CMake presets (CMakePresets.json) and the scripts.
.PHONY: all test lint asan tsan example bench fuzz format clean
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
all:
	cmake --preset release && cmake --build --preset release -j $(JOBS)
test:
	./scripts/test
lint:
	cmake --preset release && ./scripts/lint build
asan:
	cmake --preset asan && cmake --build --preset asan -j $(JOBS) && ctest --preset asan -j $(JOBS)
tsan:
	cmake --preset tsan && cmake --build --preset tsan -j $(JOBS) && ctest --preset tsan -j $(JOBS)
example:
	./scripts/example
bench:
	cmake --preset bench && cmake --build --preset bench -j $(JOBS)
fuzz:
	cmake --preset fuzz && cmake --build build-fuzz -j $(JOBS) --target fuzz
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
