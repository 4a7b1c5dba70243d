/*
 * Runs the SHA-1 compression over whole 64-byte blocks and updates the five state words in place.
 * The portable version does each of the 80 rounds in plain arithmetic; on x86 another version uses
 * the processor's SHA instructions, four rounds per instruction. Sha1InstructionsAvailable tells
 * the caller which version to use; without x86 it is false and the instruction version does
 * nothing.
 */
#include "engine/keep/Sha1Blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MARROWIND_SHA1_X86 1
#endif

namespace {

// Only called with 1, 5 and 30, so the right shift stays below 32.
uint32_t Rotate(uint32_t Value, int Bits) {
    return (Value << Bits) | (Value >> (32 - Bits));
}

}  // namespace

void Sha1BlocksPortable(uint32_t State[5], const uint8_t* Data, size_t Count) {
    for (; Count > 0; --Count, Data += 64) {
        uint32_t W[80];
        for (int i = 0; i < 16; ++i) {
            // Each block's sixteen words are read big-endian, then the schedule is widened to 80
            // words.
            W[i] = uint32_t{Data[4 * i]} << 24 | uint32_t{Data[4 * i + 1]} << 16 |
                   uint32_t{Data[4 * i + 2]} << 8 | uint32_t{Data[4 * i + 3]};
        }
        for (int i = 16; i < 80; ++i) W[i] = Rotate(W[i - 3] ^ W[i - 8] ^ W[i - 14] ^ W[i - 16], 1);
        uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t F, K;
            // The rounds run in four stages of twenty, each with its own function and constant.
            if (i < 20) {
                F = (B & C) | (~B & D);
                K = 0x5A827999u;
            } else if (i < 40) {
                F = B ^ C ^ D;
                K = 0x6ED9EBA1u;
            } else if (i < 60) {
                F = (B & C) | (B & D) | (C & D);
                K = 0x8F1BBCDCu;
            } else {
                F = B ^ C ^ D;
                K = 0xCA62C1D6u;
            }
            const uint32_t Next = Rotate(A, 5) + F + E + K + W[i];
            E = D;
            D = C;
            C = Rotate(B, 30);
            B = A;
            A = Next;
        }
        // The block's result is added to the state it began from, which chains one block to the
        // next.
        State[0] += A;
        State[1] += B;
        State[2] += C;
        State[3] += D;
        State[4] += E;
    }
}

#ifdef MARROWIND_SHA1_X86

bool Sha1InstructionsAvailable() {
    // Worked out once. Leaf 1 reports SSSE3 and SSE4.1, and leaf 7 the SHA extensions; the target
    // list below needs all three.
    static const bool Available = [] {
        unsigned Eax, Ebx, Ecx, Edx;
        if (!__get_cpuid(1, &Eax, &Ebx, &Ecx, &Edx)) return false;
        const bool Ssse3 = Ecx & (1u << 9), Sse41 = Ecx & (1u << 19);
        if (!__get_cpuid_count(7, 0, &Eax, &Ebx, &Ecx, &Edx)) return false;
        const bool Sha = Ebx & (1u << 29);
        return Ssse3 && Sse41 && Sha;
    }();
    return Available;
}

// Four rounds of the 80, with the message schedule for the rounds after them worked out on the
// way: Current holds this group's sixteen bytes of schedule; Next1..Next3 the three groups
// after it, in the roles the instructions give them.
#define MARROWIND_SHA1_ROUNDS4(Ecur, Enext, Current, Next1, Next2, Next3, Function) \
    Ecur = _mm_sha1nexte_epu32(Ecur, Current);                                      \
    Enext = Abcd;                                                                   \
    Next1 = _mm_sha1msg2_epu32(Next1, Current);                                     \
    Abcd = _mm_sha1rnds4_epu32(Abcd, Ecur, Function);                               \
    Next3 = _mm_sha1msg1_epu32(Next3, Current);                                     \
    Next2 = _mm_xor_si128(Next2, Current)

// Sixteen bytes of the block as four big-endian words.
__attribute__((target("sha,sse4.1,ssse3"))) static __m128i LoadWords(const uint8_t* Data, int Part,
                                                                     __m128i ByteOrder) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * Part)),
                            ByteOrder);
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksWithInstructions(uint32_t State[5],
                                                                            const uint8_t* Data,
                                                                            size_t Count) {
    // Guards against a call on a processor without the instructions; the state is then left
    // unchanged.
    if (!Sha1InstructionsAvailable()) return;
    const __m128i ByteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i Abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State));
    // The instructions keep A in the highest lane, so the loaded state order is reversed. E
    // likewise goes into the highest lane of E0.
    Abcd = _mm_shuffle_epi32(Abcd, 0x1B);
    __m128i E0 = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
    __m128i E1;
    for (; Count > 0; --Count, Data += 64) {
        const __m128i AbcdBefore = Abcd, EBefore = E0;
        // Rounds 0-11: the four schedule words come in one by one.
        __m128i M0 = LoadWords(Data, 0, ByteOrder);
        // The first E is used as it is, plus the schedule. Later ones come from sha1nexte, which
        // rotates the A saved before the previous four rounds (in E1 or E0) and adds the schedule
        // words.
        E0 = _mm_add_epi32(E0, M0);
        E1 = Abcd;
        Abcd = _mm_sha1rnds4_epu32(Abcd, E0, 0);

        __m128i M1 = LoadWords(Data, 1, ByteOrder);
        E1 = _mm_sha1nexte_epu32(E1, M1);
        E0 = Abcd;
        Abcd = _mm_sha1rnds4_epu32(Abcd, E1, 0);
        M0 = _mm_sha1msg1_epu32(M0, M1);

        __m128i M2 = LoadWords(Data, 2, ByteOrder);
        E0 = _mm_sha1nexte_epu32(E0, M2);
        E1 = Abcd;
        Abcd = _mm_sha1rnds4_epu32(Abcd, E0, 0);
        M1 = _mm_sha1msg1_epu32(M1, M2);
        M0 = _mm_xor_si128(M0, M2);

        __m128i M3 = LoadWords(Data, 3, ByteOrder);
        // Rounds 12-79: one pattern, the schedule words turning round.
        MARROWIND_SHA1_ROUNDS4(E1, E0, M3, M0, M1, M2, 0);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M0, M1, M2, M3, 0);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M1, M2, M3, M0, 1);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M2, M3, M0, M1, 1);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M3, M0, M1, M2, 1);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M0, M1, M2, M3, 1);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M1, M2, M3, M0, 1);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M2, M3, M0, M1, 2);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M3, M0, M1, M2, 2);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M0, M1, M2, M3, 2);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M1, M2, M3, M0, 2);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M2, M3, M0, M1, 2);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M3, M0, M1, M2, 3);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M0, M1, M2, M3, 3);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M1, M2, M3, M0, 3);
        MARROWIND_SHA1_ROUNDS4(E0, E1, M2, M3, M0, M1, 3);
        MARROWIND_SHA1_ROUNDS4(E1, E0, M3, M0, M1, M2, 3);

        // Feed-forward: E is worked out from the A saved before the last four rounds, rotated,
        // plus E from before the block. A to D are simply added to their values from before the
        // block.
        E0 = _mm_sha1nexte_epu32(E0, EBefore);
        Abcd = _mm_add_epi32(Abcd, AbcdBefore);
    }
    // The lanes go back to the state's own word order before storing, and E is taken from lane 3.
    Abcd = _mm_shuffle_epi32(Abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(State), Abcd);
    State[4] = static_cast<uint32_t>(_mm_extract_epi32(E0, 3));
}

#undef MARROWIND_SHA1_ROUNDS4

#else

bool Sha1InstructionsAvailable() {
    return false;
}

void Sha1BlocksWithInstructions(uint32_t*, const uint8_t*, size_t) {}

#endif
