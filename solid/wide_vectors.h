// Loops that run over many numbers at once get a second copy built for
// wider vectors where the processor has them, chosen when the program
// starts. Vector arithmetic is the scalar arithmetic lane by lane, and no
// build contracts a*b+c, so either copy gives the same bits.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define DORVIK_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define DORVIK_WIDE_VECTORS
#endif
