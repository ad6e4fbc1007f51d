# Native build: the platform-free code under AddressSanitizer and UndefinedBehaviorSanitizer,
# its unit tests, the benchmarks and the tool that writes the default INI file.
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

set(TALVANE_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
# The threads' test once more under ThreadSanitizer: reloads, rules and the log on several threads.
set(TALVANE_THREAD_SANITIZE -fsanitize=thread -fno-omit-frame-pointer)

foreach(variant ${TALVANE_VARIANTS})
  string(TOLOWER ${variant} lower)
  # Sanitized core for the unit tests, plain optimised core for benchmarks and tools.
  talvane_core(${lower}_core_asan ${variant})
  target_compile_options(${lower}_core_asan PUBLIC ${TALVANE_SANITIZE})
  target_link_options(${lower}_core_asan PUBLIC ${TALVANE_SANITIZE})
  talvane_core(${lower}_core_tsan ${variant})
  target_compile_options(${lower}_core_tsan PUBLIC ${TALVANE_THREAD_SANITIZE})
  target_link_options(${lower}_core_tsan PUBLIC ${TALVANE_THREAD_SANITIZE})
  talvane_core(${lower}_core ${variant})
  target_compile_options(${lower}_core PRIVATE -O2)
endforeach()

add_subdirectory(tests/native)
add_subdirectory(tests/scripts)
add_subdirectory(tests/fuzz)
add_subdirectory(bench)
add_subdirectory(tools)
