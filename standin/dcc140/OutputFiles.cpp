// The C++ side of the stand-in compiler's file names and output files: the slow path of its file-name
// comparison, the map file's write routine, the C run-time library's streams behind the resource
// description file, the compiler's diagnostics, and the workload and observation exports.
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define DCC_REGISTER __attribute__((regparm(3)))

STANDIN_COUNTER(CompareFileNameCalls)
STANDIN_COUNTER(MapWriteCalls)
STANDIN_COUNTER(StreamWriteCalls)
STANDIN_COUNTER(SetvbufCalls)

namespace {

// ---- File names -----------------------------------------------------------------------------------

using TRtlUpcaseUnicodeChar = WCHAR(WINAPI*)(WCHAR);

TRtlUpcaseUnicodeChar Upcase()
{
    static auto Proc = reinterpret_cast<TRtlUpcaseUnicodeChar>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar"));
    return Proc;
}

// The whole name in UTF-16; false when it is not valid UTF-8.
bool Utf16Of(const char* S, std::wstring& W)
{
    const int N = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S, -1, nullptr, 0);
    if (N <= 0) return false;
    W.resize(static_cast<size_t>(N));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S, -1, W.data(), N);
    W.pop_back();
    return true;
}

// Names that are not valid UTF-8: their bytes, ASCII letters upper-cased.
int CompareBytesUpper(const char* A, const char* B)
{
    auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    const auto* P = reinterpret_cast<const unsigned char*>(A);
    const auto* Q = reinterpret_cast<const unsigned char*>(B);
    for (;; ++P, ++Q) {
        const int a = up(*P), b = up(*Q);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// ---- The map file's write routine -----------------------------------------------------------------

long long g_writeLimit = -1;  // bytes the file routines still write before failing; -1: no limit

// How much of a write of Size bytes gets through under the limit (0 once the limit is used up).
int Permitted(int Size)
{
    if (g_writeLimit < 0) return Size;
    int n = g_writeLimit < Size ? static_cast<int>(g_writeLimit) : Size;
    g_writeLimit -= n;
    return n;
}

// ---- C streams --------------------------------------------------------------------------------------

// A C run-time library stream as the compiler's library lays it out; Check (+$17) is the low byte
// of the stream's own address, which Setvbuf verifies.
struct TCStream {
    HANDLE File;       // 0
    char* Buffer;      // 4
    int32_t Size;      // 8
    int32_t Fill;      // 12
    int32_t Mode;      // 16: 0 full buffering
    uint8_t Pad[3];    // 20
    uint8_t Check;     // 23
    uint8_t OwnBuffer; // 24
    uint8_t Failed;    // 25
    char Default[512]; // the default buffer
};
static_assert(offsetof(TCStream, Check) == 0x17);

void Flush(TCStream* S)
{
    if (S->Fill <= 0) return;
    StandInCount(StreamWriteCalls);
    int n = Permitted(S->Fill);
    DWORD written = 0;
    if (n <= 0 || !WriteFile(S->File, S->Buffer, static_cast<DWORD>(n), &written, nullptr) ||
        static_cast<int>(written) != S->Fill)
        S->Failed = 1;
    S->Fill = 0;
}

void StreamWrite(TCStream* S, const char* Data, int Len)
{
    while (Len > 0) {
        int room = S->Size - S->Fill;
        if (room == 0) {
            Flush(S);
            continue;
        }
        int n = Len < room ? Len : room;
        std::memcpy(S->Buffer + S->Fill, Data, static_cast<size_t>(n));
        S->Fill += n;
        Data += n;
        Len -= n;
    }
}

// ---- Resource description file ------------------------------------------------------------------------

std::string g_drcText;            // what WriteResourceDescription writes
std::vector<std::string> g_diagnostics;

}  // namespace

extern "C" {

// Referenced by the routines of FileNames.S and OutputFiles.S.
char DrcFileName[260] = "";
extern const char DrcOpenMode[] = "w";
extern const char DrcFormatWarning[] = "The resource description uses an older format";

DCC_REGISTER int SlowCompareFileName(const char* A, const char* B)
{
    std::wstring WA, WB;
    if (!Utf16Of(A, WA) || !Utf16Of(B, WB)) return CompareBytesUpper(A, B);
    TRtlUpcaseUnicodeChar up = Upcase();
    const size_t n = WA.size() < WB.size() ? WA.size() : WB.size();
    for (size_t i = 0; i < n; ++i) {
        const WCHAR ca = up(WA[i]), cb = up(WB[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return WA.size() == WB.size() ? 0 : WA.size() < WB.size() ? -1 : 1;
}

// The map file's write routine (C convention): bytes written, or -1.
int __cdecl MapWriteFile(int Fd, const void* Buffer, int Length)
{
    StandInCount(MapWriteCalls);
    if (Length <= 0) return 0;
    int n = Permitted(Length);
    if (n <= 0) return -1;
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(Fd)), Buffer, static_cast<DWORD>(n), &written, nullptr))
        return -1;
    return static_cast<int>(written);
}

// The source bytes from Start whose translation (LF as CR LF) fits completely into Written bytes.
DCC_REGISTER int MapSourceFitting(int Written, const char* Start)
{
    int used = 0, n = 0;
    for (;; ++n) {
        const int cost = Start[n] == '\n' ? 2 : 1;
        if (used + cost > Written) return n;
        used += cost;
    }
}

// fopen: Name in EAX, Mode in EDX; the stream, or nil when the file cannot be created.
DCC_REGISTER TCStream* CStreamOpen(const char* Name, const char* /*Mode*/)
{
    HANDLE h = CreateFileA(Name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* S = static_cast<TCStream*>(std::calloc(1, sizeof(TCStream)));
    S->File = h;
    S->Buffer = S->Default;
    S->Size = sizeof S->Default;
    S->Check = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(S));
    return S;
}

// setvbuf after its checks (Setvbuf in OutputFiles.S): Buffer nil gets one of Size bytes.
int __cdecl CStreamSetBuffer(TCStream* S, char* Buffer, int Mode, int Size)
{
    StandInCount(SetvbufCalls);
    if (Size <= 0) return -1;
    Flush(S);
    if (S->OwnBuffer) std::free(S->Buffer);
    S->OwnBuffer = Buffer == nullptr;
    S->Buffer = Buffer ? Buffer : static_cast<char*>(std::malloc(static_cast<size_t>(Size)));
    S->Size = Size;
    S->Mode = Mode;
    return 0;
}

DCC_REGISTER void CStreamClose(TCStream* S)
{
    Flush(S);
    CloseHandle(S->File);
    if (S->OwnBuffer) std::free(S->Buffer);
    std::free(S);
}

// Writes the resource texts line by line, as the compiler's fputs calls do.
DCC_REGISTER void DrcWriteContents(TCStream* S)
{
    size_t at = 0;
    while (at < g_drcText.size()) {
        size_t end = g_drcText.find('\n', at);
        end = end == std::string::npos ? g_drcText.size() : end + 1;
        StreamWrite(S, g_drcText.data() + at, static_cast<int>(end - at));
        at = end;
    }
}

void __cdecl DrcWarning(int Id, const char* Text)
{
    g_diagnostics.push_back("W" + std::to_string(Id) + " " + Text);
}

}  // extern "C"

void CompilerDiagnostic(const std::string& Text) { g_diagnostics.push_back(Text); }

extern "C" {

void DrcCannotCreate() { g_diagnostics.push_back(std::string("F2039 Could not create output file '") + DrcFileName + "'"); }

DCC_REGISTER int CompareFileName(const char* A, const char* B);
int __cdecl MapWriteText(int Fd, const char* Text, int Length);
int __cdecl Setvbuf(void* Stream, char* Buffer, int Mode, int Size);
DCC_REGISTER int WriteResourceDescription(const int* Options);

// ---- Workload and observation exports ----------------------------------------------------------------

__declspec(dllexport) int StandInCompareFileName(const char* A, const char* B) { return CompareFileName(A, B); }

// The file routines write Bytes more and then fail (a partial write first); -1: no limit.
__declspec(dllexport) void StandInSetWriteLimit(long long Bytes) { g_writeLimit = Bytes; }

// Writes Text as the map file Path through the compiler's map writer; its result, or -2 when the
// file cannot be created.
__declspec(dllexport) int StandInWriteMapFile(const wchar_t* Path, const char* Text, int Length)
{
    HANDLE h = CreateFileW(Path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -2;
    int r = MapWriteText(static_cast<int>(reinterpret_cast<intptr_t>(h)), Text, Length);
    CloseHandle(h);
    return r;
}

// Writes Text as the resource description file Path (ANSI name) through the compiler; its result.
__declspec(dllexport) int StandInWriteResourceFile(const char* Path, const char* Text, int Length)
{
    lstrcpynA(DrcFileName, Path, sizeof DrcFileName);
    g_drcText.assign(Text, static_cast<size_t>(Length));
    static const int options[1] = {2};
    return WriteResourceDescription(options);
}

// The compiler's diagnostics since the last call, one per line; cleared by reading.
__declspec(dllexport) int StandInTakeDiagnostics(char* Buffer, int Size)
{
    std::string all;
    for (const std::string& d : g_diagnostics) all += d + "\n";
    g_diagnostics.clear();
    if (Size > 0) lstrcpynA(Buffer, all.c_str(), Size);
    return static_cast<int>(all.size());
}

// The routines of this part of the compiler by name (see StandInRoutine), nullptr for others.
void* StandInFileCheckRoutine(const char* Name)
{
    extern char MapWriteText_Loop asm("_MapWriteText_Loop");
    extern char WriteResourceDescription_Open asm("_WriteResourceDescription_Open");
    struct { const char* Name; void* Address; } const table[] = {
        {"CompareFileName", reinterpret_cast<void*>(&CompareFileName)},
        {"MapWriteText", &MapWriteText_Loop},
        {"MapWriteFile", reinterpret_cast<void*>(&MapWriteFile)},
        {"Setvbuf", reinterpret_cast<void*>(&Setvbuf)},
        {"WriteResourceDescription", &WriteResourceDescription_Open},
    };
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    extern void* StandInCheckOrderRoutine(const char* Name);
    return StandInCheckOrderRoutine(Name);
}

}  // extern "C"
