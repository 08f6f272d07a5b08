// The instruction sets that the page transforms, the CRC-32 and the picture columns may use,
// and which of them this processor runs. Each program takes the widest that is ready; its
// tests may pick any ready one, so that every form is held to the portable one.
#pragma once

enum vector_form {
    FORM_PORTABLE,  // plain C++ for any processor
    FORM_SSE2,      // 16-byte vectors (every x86-64; the i686 build only where the processor has them)
    FORM_AVX2,      // 32-byte vectors
    FORM_COUNT
};

// 1 when this build has the form and the processor runs it. The processor's features are
// read once, with CPUID, when the program starts; the AVX2 check includes the system's
// saving of the ymm registers.
static inline int vector_form_ready(int form)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (form) {
    case FORM_PORTABLE: return 1;
    case FORM_SSE2: return __builtin_cpu_supports("sse2") ? 1 : 0;
    case FORM_AVX2: return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("avx2") ? 1 : 0;
    }
    return 0;
#else
    return form == FORM_PORTABLE;
#endif
}

// The form to use: `forced` when it is a ready form (a test's choice), else the widest ready.
static inline int vector_form_pick(int forced)
{
    if (forced >= 0 && forced < FORM_COUNT && vector_form_ready(forced)) return forced;
    int form = FORM_COUNT - 1;
    while (!vector_form_ready(form)) form--;
    return form;
}

// Names for messages and test output.
static inline const char* vector_form_name(int form)
{
    return form == FORM_AVX2 ? "AVX2" : form == FORM_SSE2 ? "SSE2" : "portable";
}
