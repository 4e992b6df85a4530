// How one state of a host TMask (delphi/RtlStringExports.h) meets the characters of a file name:
// the test of the current character and the skip that a preceding "*" makes. Up-casing changes
// only "a".."z"; characters above 255 are in no set; nothing reads past End.
#pragma once

#include "delphi/RtlStringExports.h"

namespace maskstate {

inline wchar_t Up(wchar_t C) { return C >= L'a' && C <= L'z' ? wchar_t(C - 32) : C; }
inline bool InSet(const uint8_t* Set, wchar_t C) { return C < 256 && (Set[C >> 3] >> (C & 7) & 1); }

// The character(s) at P fit the state (at End only the terminating NUL literal fits).
inline bool Fits(const TMaskState& St, const wchar_t* P, const wchar_t* End)
{
    switch (St.Kind) {
    case mkLiteral: return P < End ? Up(*P) == St.Literal : St.Literal == 0;
    case mkAny: return P < End;
    case mkSet: return P < End && (St.Negate != 0) != InSet(St.CharSet, Up(*P));
    default: return End - P >= 2 && P[0] == St.Literal && P[1] == St.Second;
    }
}

// Characters a state consumes when it fits.
inline int Width(const TMaskState& St) { return St.Kind == mkPair ? 2 : 1; }

// The skip before a state: advance while the current character does not fit (a pair moves two
// characters at a time and stops on its second character).
inline const wchar_t* Skip(const TMaskState& St, const wchar_t* P, const wchar_t* End)
{
    switch (St.Kind) {
    case mkLiteral:
        while (P < End && Up(*P) != St.Literal) ++P;
        break;
    case mkSet:
        while (P < End && (St.Negate != 0) == InSet(St.CharSet, Up(*P))) ++P;
        break;
    case mkPair:
        while (P < End) {
            if (*P != St.Literal) {
                P = End - P >= 2 ? P + 2 : End;
            } else {
                ++P;
                if (P < End && *P == St.Second) break;
                if (P < End) ++P;
            }
        }
        break;
    default: break;
    }
    return P;
}

} // namespace maskstate
