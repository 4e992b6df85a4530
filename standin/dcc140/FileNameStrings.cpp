// What the compiler's file-name string routines (FileNameStrings.S) call: its strlen.
#include <cstddef>

extern "C" unsigned DccStrLenCalls = 0;  // read by the strlen call patches' tests

extern "C" int __cdecl DccStrLen(const char* S)
{
    ++DccStrLenCalls;
    std::size_t N = 0;
    while (S[N]) ++N;
    return static_cast<int>(N);
}
