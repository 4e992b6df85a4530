#include "engine/Decoder.h"

#include <cstdio>

namespace {

// Length of the accepted encoding at p (displacements and immediates included), 0 when the
// encoding is not one we accept. Only the listed continuation bytes are accepted after a first
// byte; everything else is unknown.
int InstructionLength(const uint8_t* p)
{
    switch (p[0]) {
    case 0x03: // add edi, edi
        return p[1] == 0xFF ? 2 : 0;
    case 0x31: // xor eax, eax
        return p[1] == 0xC0 ? 2 : 0;
    case 0x33: // xor r, r (eax, ecx, edx, ebx)
    case 0x85: // test r, r (eax, ecx, edx, ebx)
        switch (p[1]) {
        case 0xC0: case 0xC9: case 0xD2: case 0xDB: return 2;
        }
        return 0;
    case 0x3B: // cmp eax, [d32]
        return p[1] == 0x05 ? 6 : 0;
    case 0x50: case 0x51: case 0x52: case 0x53: // push eax/ecx/edx/ebx
    case 0x55: case 0x56: case 0x57:            // push ebp/esi/edi (not 54, push esp)
    case 0x5D:                                  // pop ebp
    case 0x90:                                  // nop
    case 0x91:                                  // xchg eax, ecx
        return 1;
    case 0x68: // push imm32
        return 5;
    case 0x6A: // push imm8
        return 2;
    case 0x80:
        switch (p[1]) {
        case 0x3D: return 7; // cmp byte [d32], imm8
        case 0x4B:           // or byte [ebx+d8], imm8
        case 0x7B: return 4; // cmp byte [ebx+d8], imm8
        case 0xB8: return 7; // cmp byte [eax+d32], imm8
        }
        return 0;
    case 0x81: // add esp / add esi / add edi / cmp esi, imm32
        switch (p[1]) {
        case 0xC4: case 0xC6: case 0xC7: case 0xFE: return 6;
        }
        return 0;
    case 0x83:
        switch (p[1]) {
        case 0x3D: return 7; // cmp dword [d32], imm8
        case 0x7D: return 4; // cmp dword [ebp+d8], imm8
        case 0xC4:           // add esp, imm8
        case 0xCF: return 3; // or edi, imm8
        }
        return 0;
    case 0x87: // xchg edx, ecx
        return p[1] == 0xCA ? 2 : 0;
    case 0x88: // mov [esp], al / cl
        return (p[1] == 0x04 || p[1] == 0x0C) && p[2] == 0x24 ? 3 : 0;
    case 0x89:
        if ((p[1] == 0x04 || p[1] == 0x0C) && p[2] == 0x24) return 3; // mov [esp], eax / ecx
        return p[1] == 0xC3 || p[1] == 0xD6 ? 2 : 0;                    // mov ebx, eax / esi, edx
    case 0x8B:
        switch (p[1]) {
        case 0x08: case 0x0A: // mov ecx, [eax] / [edx]
            return 2;
        case 0x0D: case 0x15: // mov ecx / edx, [d32]
            return 6;
        case 0x40: case 0x43: case 0x45: case 0x48: case 0x4D: // mov r, [r+d8]
        case 0x50: case 0x53: case 0x55: case 0x75:
            return 3;
        case 0x80: case 0x86: case 0xB3: case 0xB5: // mov r, [r+d32]
            return 6;
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: // mov eax, ebx/ebp/esi/edi
        case 0xD4:                                  // mov edx, esp
        case 0xD8: case 0xDA:                       // mov ebx, eax/edx
        case 0xE9: case 0xEA: case 0xEC:            // mov ebp, ecx/edx/esp
        case 0xF0: case 0xF1: case 0xF2: case 0xF4: // mov esi, eax/ecx/edx/esp
        case 0xF8: case 0xF9: case 0xFA: case 0xFC: case 0xFF: // mov edi, eax/ecx/edx/esp/edi
            return 2;
        }
        return 0;
    case 0x8D:
        if (p[1] == 0x7D) return 3; // lea edi, [ebp+d8]
        if (p[1] == 0x88) return 6; // lea ecx, [eax+d32]
        return 0;
    case 0xA1: // mov eax, [d32]
        return 5;
    case 0xB1: // mov cl, imm8
        return 2;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBE: case 0xBF: // mov r, imm32
        return 5;
    case 0xC2: // ret imm16
        return 3;
    case 0xC3: // ret
        return 1;
    case 0xC6:
        switch (p[1]) {
        case 0x02: case 0x06: return 3;            // mov byte [edx] / [esi], imm8
        case 0x04: return p[2] == 0x24 ? 4 : 0;    // mov byte [esp], imm8
        case 0x80: return 7;                       // mov byte [eax+d32], imm8
        }
        return 0;
    case 0xE8: // call rel32
    case 0xE9: // jmp rel32
        return 5;
    case 0xFF:
        switch (p[1]) {
        case 0x25: return 6; // jmp [d32]
        case 0x51: return 3; // call [ecx+d8]
        case 0x93: return 6; // call [ebx+d32]
        }
        return 0;
    }
    return 0;
}

} // namespace

int GetStartCodeSize(const void* Proc, int MinSize, TOffsetTable* OffsetTable)
{
    if (MinSize < 1)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(Proc);
    int total = 0;
    bool returned = false;
    while (total < MinSize) {
        if (returned)
            throw EHookError("Function is too small");
        if (p[0] == 0xCC)
            throw EHookError("Breakpoint found. Remove the breakpoint before hooking the function");
        const int length = InstructionLength(p);
        if (length == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "Cannot handle opcode %x %x %x %x", p[0], p[1], p[2], p[3]);
            throw EHookError(text);
        }
        if ((p[0] == 0xE8 || p[0] == 0xE9) && OffsetTable)
            OffsetTable->Add(reinterpret_cast<int32_t*>(const_cast<uint8_t*>(p + 1)));
        if (p[0] == 0xC2 || p[0] == 0xC3)
            returned = true;
        total += length;
        p += length;
    }
    return total;
}
