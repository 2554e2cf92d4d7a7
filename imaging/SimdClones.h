// Run-time choice of instruction set for hot row loops: a function marked
// PYR_ROW_CLONES is also built for AVX2, and the loader picks that build on a
// processor that has it; elsewhere the baseline x86-64 build runs. Both builds
// compute the same results (integer arithmetic, or float arithmetic the
// compiler may not reorder).
//
// Threading: nothing to share; a marker for functions only.
#pragma once

// ThreadSanitizer builds take the plain loop: its runtime does not start with
// the resolvers these clones need.
#if defined(__x86_64__) && defined(__has_attribute) && !defined(PYR_NO_TARGET_CLONES)
#if __has_attribute(target_clones)
#define PYR_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef PYR_ROW_CLONES
#define PYR_ROW_CLONES
#endif
