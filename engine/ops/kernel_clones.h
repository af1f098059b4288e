// VLM_KERNEL_CLONES compiles a hot loop twice, for AVX2 and for the baseline, and the
// loader picks the one the processor runs. clang cannot clone function templates, so
// its builds (the fuzz targets) take the baseline loops; so do thread-sanitizer builds,
// whose instrumented clone resolvers would run before the sanitizer is set up.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VLM_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VLM_KERNEL_CLONES
#endif
