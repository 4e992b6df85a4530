#include "tests/dotnet/AssemblyFixture.h"

#include <mutex>

namespace asmfix {
namespace {

std::mutex CaptureLock;
std::vector<std::wstring>* Captured = nullptr;

// OutputDebugString raises DBG_PRINTEXCEPTION_(WIDE_)C, which vectored handlers see first.
LONG CALLBACK OnDebugPrint(EXCEPTION_POINTERS* P)
{
    const EXCEPTION_RECORD* R = P->ExceptionRecord;
    std::lock_guard<std::mutex> G(CaptureLock);
    if (!Captured) return EXCEPTION_CONTINUE_SEARCH;
    if (R->ExceptionCode == 0x4001000A && R->NumberParameters >= 2) { // wide
        const auto* S = reinterpret_cast<const wchar_t*>(R->ExceptionInformation[1]);
        // The first parameter counts the terminating null, so a count of 6 gives a string of 5
        // characters, and a count of 0 gives an empty one.
        Captured->emplace_back(S, R->ExceptionInformation[0] ? R->ExceptionInformation[0] - 1 : 0);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (R->ExceptionCode == 0x40010006 && R->NumberParameters >= 2) { // ANSI
        const auto* S = reinterpret_cast<const char*>(R->ExceptionInformation[1]);
        const int N = static_cast<int>(R->ExceptionInformation[0] ? R->ExceptionInformation[0] - 1 : 0);
        std::wstring W(static_cast<size_t>(N), L'\0');
        W.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, S, N, W.data(), N)));
        Captured->push_back(W);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

template <typename F>
F Export(const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(Assembly(), Name));
}

} // namespace

HMODULE Assembly() { return testsupport::LoadStandIn(kAssembly); }

TRun RunMethod(int Method, int A, int B)
{
    Export<void (*)()>("StandInForgetMethods")();
    // The argument array is four long; the two places RunMethod has no value for are zero.
    const int Args[4] = {A, B, 0, 0};
    TRun R{0, 0};
    R.Status = Export<int (*)(int, const int*, int*)>("StandInRunMethod")(Method, Args, &R.Result);
    return R;
}

int Verify(int Method) { return Export<int (*)(int)>("StandInVerifyMethod")(Method); }

const uint8_t* Code(int Method, uint32_t* Size)
{
    uint32_t Ignored;
    return Export<const uint8_t* (*)(int, uint32_t*)>("StandInMethodCode")(Method, Size ? Size : &Ignored);
}

const uint8_t* ImageStart()
{
    uint32_t Size = 0;
    return Export<const uint8_t* (*)(uint32_t*)>("StandInMethodImageSpan")(&Size);
}

std::vector<uint8_t> Snapshot()
{
    uint32_t Size = 0;
    const uint8_t* P = Export<const uint8_t* (*)(uint32_t*)>("StandInMethodImageSpan")(&Size);
    return {P, P + Size};
}

void Restore(const std::vector<uint8_t>& Image)
{
    uint32_t Size = 0;
    auto* P = const_cast<uint8_t*>(Export<const uint8_t* (*)(uint32_t*)>("StandInMethodImageSpan")(&Size));
    SIZE_T Written = 0;
    WriteProcessMemory(GetCurrentProcess(), P, Image.data(), Image.size(), &Written);
    FlushInstructionCache(GetCurrentProcess(), P, Image.size());
}

TDebugCapture::TDebugCapture()
{
    {
        std::lock_guard<std::mutex> G(CaptureLock);
        Captured = new std::vector<std::wstring>;
    }
    // The buffer exists before the handler is registered, so the first line raised afterwards is
    // already kept. The argument 1 puts the handler at the front of the list.
    Handler_ = AddVectoredExceptionHandler(1, &OnDebugPrint);
}

TDebugCapture::~TDebugCapture()
{
    // The handler goes before its buffer. A call still waiting for the lock then finds Captured
    // null and passes the exception on.
    RemoveVectoredExceptionHandler(Handler_);
    std::lock_guard<std::mutex> G(CaptureLock);
    delete Captured;
    Captured = nullptr;
}

std::vector<std::wstring> TDebugCapture::Lines() const
{
    std::lock_guard<std::mutex> G(CaptureLock);
    return *Captured;
}

} // namespace asmfix
