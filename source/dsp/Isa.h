#pragma once

// The render code's copies, one per instruction set. On x86-64 every hot
// routine is compiled twice: a copy for every processor (SSE2) and one for
// processors with AVX2. The engine picks one set once, when it is made
// (renderPaths() in engine/Render.h); nothing below that choice knows there
// is another.
//
// The routines themselves are ordinary code. Each has two thin entries, one
// marked ZARVO_BASE_COPY and one ZARVO_AVX2_COPY: flatten compiles everything
// an entry calls (helpers, lambdas, inline members) into that entry, for its
// instruction set. So the eight-lane vectors of the hot loops never pass
// between functions compiled for different instruction sets, and any
// out-of-line copy the compiler keeps of a helper is the one for every
// processor. Neither copy enables FMA, so both give the same samples bit for
// bit. Elsewhere (aarch64) there is one copy, and no AVX2 entry is built.
#define ZARVO_BASE_COPY __attribute__((flatten))
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZARVO_AVX2_COPY __attribute__((target("avx2"), flatten))
#endif
