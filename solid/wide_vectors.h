// Loops that run over many numbers at once get copies built for wider
// vectors, AVX-512 (x86-64-v4) and AVX2, one of which is chosen when the
// program starts if the processor has it. Vector arithmetic is the scalar
// arithmetic lane by lane, and no build contracts a*b+c, so every copy
// gives the same bits.
//
// The choice is made by a resolver that runs while the program is being
// loaded, before a sanitizer's runtime is ready, so sanitized builds keep
// the one plain copy.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DORVIK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORVIK_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(DORVIK_SANITIZED)
#define DORVIK_WIDE_VECTORS \
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define DORVIK_WIDE_VECTORS
#endif

// The same for a function template, which clang does not copy: there it
// keeps the one plain copy.
#if defined(__clang__)
#define DORVIK_WIDE_VECTORS_TEMPLATE
#else
#define DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_WIDE_VECTORS
#endif
