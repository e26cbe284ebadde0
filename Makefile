# Thin wrapper over CMake and the scripts.
.PHONY: all test asan tsan example bench fuzz format clean
all:
	cmake -S . -B build && cmake --build build -j
test:
	./scripts/test
asan:
	cmake -S . -B build-asan -DHEATLOOM_SANITIZE=ON && cmake --build build-asan -j && cd build-asan && ctest --output-on-failure
tsan:
	cmake --preset tsan && cmake --build build-tsan -j && cd build-tsan && HEATLOOM_THREADS=4 TSAN_OPTIONS=ignore_noninstrumented_modules=1 ctest --output-on-failure
example:
	./scripts/example
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHEATLOOM_BENCH=ON -DHEATLOOM_TESTS=OFF && cmake --build build-bench -j
fuzz:
	cmake --preset fuzz && cmake --build build-fuzz -j --target fuzz_reader fuzz_reader_parallel fuzz_number fuzz_dmap fuzz_colortext fuzz_run
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
clean:
	rm -rf build build-asan build-tsan build-bench
