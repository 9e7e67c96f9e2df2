#pragma once

// The render's copies, one per instruction set. On x86-64 the render is
// compiled twice: a copy for every processor (SSE2) and one for processors
// with AVX2. The engine picks one set once, when it is made (renderPaths()
// in engine/Render.h); nothing below that choice knows there is another.
//
// The render itself is ordinary code in headers (engine/SpanRender.h and
// what it includes). engine/Copies.cpp gives it two entries per copy, an
// awake call and a sleeping one, marked ZARVO_BASE_COPY or ZARVO_AVX2_COPY:
// flatten compiles everything an entry calls (helpers, lambdas, inline
// members) into that entry, for its instruction set. So the eight-lane
// vectors of the hot loops never pass between functions compiled for
// different instruction sets, and any out-of-line copy the compiler keeps of
// a helper is the one for every processor. Neither copy enables FMA, so both
// give the same samples bit for bit. The render passes each copy's width
// down (4 for every processor, 8 for AVX2) as a template argument, so that
// shared code may pick an instruction only one copy has where both give the
// same result (selectIn, minIn, anyIn in dsp/Vectors.h). Code given the width
// 8 may so use AVX: it runs only inside an AVX2 entry (the tests call it
// through entries of their own, tests/support/LaneCopies.h). Elsewhere
// (aarch64) there is one copy, and no AVX2 entry is built.
//
// The entries sit in a section of their own, by which the suite's check of
// the machine code (tests/render_code_checks.py) finds them.
#define ZARVO_COPY_SECTION ".text.zarvo_copy"
#define ZARVO_BASE_COPY __attribute__((flatten, section(ZARVO_COPY_SECTION)))
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZARVO_AVX2_COPY __attribute__((target("avx2"), flatten, section(ZARVO_COPY_SECTION)))
#endif
