// The resource file's workloads: coreide140's TResFile.AddIco called through its export on a
// memory stream holding the file, as the IDE's project resources call it, so a patch on that
// routine is what runs.
#include "standin/bds/ResourceScripts.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

const wchar_t kCoreIde[] = L"coreide140.bpl";
const char kAddIco[] = "@Resutils@TResFile@AddIco$qqrpbp15Classes@TStream";

bool Failed(const std::wstring& what)
{
    TranscriptLine(L"addico: error: " + what);
    return false;
}

// Reads the whole file or fails. Files of 64 MiB (67108864 bytes) or more are refused, which also
// keeps the size within the DWORD and int casts used on it.
bool ReadFile(const std::wstring& path, std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (64 << 20);
    if (ok) {
        data.resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file succeeds without a read. The global ReadFile needs its :: because this
        // function hides it. A short read counts as failure.
        ok = data.empty() || (::ReadFile(h, data.data(), DWORD(data.size()), &got, nullptr) && got == data.size());
    }
    CloseHandle(h);
    return ok;
}

}  // namespace

bool CmdAddIco(TIde&, const std::wstring& args)
{
    if (args.empty()) return Failed(L"usage: addico <file>");
    HMODULE core = GetModuleHandleW(kCoreIde);
    void* addIco = core ? reinterpret_cast<void*>(GetProcAddress(core, kAddIco)) : nullptr;
    auto group = core ? reinterpret_cast<int (*)(uint8_t*, int)>(GetProcAddress(core, "StandInIconGroup")) : nullptr;
    if (!addIco || !group) return Failed(L"coreide140.bpl lacks TResFile.AddIco");
    std::vector<uint8_t> file;
    if (!ReadFile(args, file)) return Failed(L"cannot read " + args);

    // The stream belongs to this command and is freed on both paths, before the result is
    // examined.
    void* stream = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    THostException e;
    const bool ok = HostTryExcept(
        [&] {
            if (!file.empty()) Rtl_TStream_WriteBuffer(stream, file.data(), int(file.size()));
            // Writing leaves the position at the end; AddIco has to find the icon's first byte.
            Rtl_TStream_Seek(stream, 0, 0);
            HostCall<void(void*, const wchar_t*, void*)>(addIco, nullptr, L"MAINICON", stream);
        },
        &e);
    Rtl_TObject_Free(stream);
    if (!ok) {
        // The message is copied before Release gives up the exception it comes from.
        const std::wstring message = e.Message();
        e.Release();
        return Failed(message);
    }
    // The first call, without a buffer, returns the size; the second fills the buffer.
    std::vector<uint8_t> dir(size_t(group(nullptr, 0)));
    group(dir.data(), int(dir.size()));
    // A group-icon directory is a 6-byte header followed by 14 bytes for each image, so 48 bytes
    // mean (48 - 6) / 14 = 3 images. The test for less than 6 keeps the unsigned subtraction from
    // wrapping.
    std::wstring line = L"addico: " + std::to_wstring(dir.size() < 6 ? 0 : (dir.size() - 6) / 14) + L" images";
    for (size_t at = 6; at + 14 <= dir.size(); at += 14) {
        // Planes and bit count are 16-bit fields at offsets 4 and 6 of an image's entry. They are
        // copied out because the byte buffer promises no alignment for them.
        uint16_t planes, bits;
        std::memcpy(&planes, &dir[at + 4], 2);
        std::memcpy(&bits, &dir[at + 6], 2);
        line += L", " + std::to_wstring(planes) + L"/" + std::to_wstring(bits);
    }
    TranscriptLine(line);
    return true;
}

}  // namespace bds
