// The GDI workload (standin/kit/GdiWorkload.h) run inside the IDE process, where the plug-in's
// patches of vcl140 are in place or not.
#include "standin/bds/GdiScripts.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "delphi/HostSeh.h"
#include "standin/bds/Transcript.h"
#include "standin/kit/GdiObjects.h"
#include "standin/kit/GdiWorkload.h"

namespace bds {
namespace {

bool Failed(const std::wstring& what)
{
    TranscriptLine(L"gdi: error: " + what);
    return false;
}

// FNV-1a over 32-bit values.
struct THash {
    uint32_t Value = 2166136261u;
    void Add(uint32_t V)
    {
        // Feeds the low byte first, so 0x01020304 goes in as 04, 03, 02, 01. The result depends on
        // the order of the values added.
        for (int I = 0; I < 4; ++I) Value = (Value ^ ((V >> (8 * I)) & 0xFF)) * 16777619u;
    }
    void Add(const std::vector<uint32_t>& Vs) { for (uint32_t V : Vs) Add(V); }
};

std::wstring Hex(uint32_t V)
{
    wchar_t B[16];
    swprintf(B, 16, L"%08x", V);
    return B;
}

}  // namespace

bool CmdGdi(TIde&, const std::wstring& args)
{
    using namespace workbench::gdi;
    std::wistringstream in(args);
    // A number left out stays at -1 and fails the range check: "3 4" leaves lists at -1 and prints
    // the usage line.
    int bars = -1, scrollers = -1, lists = -1;
    in >> bars >> scrollers >> lists;
    if (bars < 0 || scrollers < 0 || lists < 0 || bars > 5000 || scrollers > 5000 || lists > 5000)
        return Failed(L"usage: gdi <toolbars> <scrollers> <lists> (0..5000 each)");
    if (!VclExport(vcl::gdiexport::ToolBarCreate)) return Failed(L"vcl140.bpl lacks the tool bar");

    THash pixels, data;
    bool stable = true;
    long made = 0, left = 0;
    // Counts taken later are reported relative to this one, so GDI objects the process already
    // held don't show up in them.
    const long base = workbench::LiveGdiObjects();
    THostException e;
    const bool ok = HostTryExcept(
        [&] {
            std::vector<void*> objects;
            for (int i = 0; i < bars; ++i) objects.push_back(NewToolBar());
            for (int i = 0; i < scrollers; ++i) objects.push_back(NewScroller(i % 3));
            // Splits the vector by kind: with 2 tool bars and 3 scrollers it is 5, so objects 0 to
            // 4 are painted and those from 5 on are drawn and saved as image lists.
            const size_t firstList = objects.size();
            for (int i = 0; i < lists; ++i) objects.push_back(NewImageList(16 + 8 * (i % 3)));
            for (size_t i = 0; i < objects.size(); ++i) {
                if (i < firstList) {
                    pixels.Add(Paint(objects[i]));
                    continue;
                }
                pixels.Add(DrawAll(objects[i]));
                const std::vector<uint8_t> first = Save(objects[i], true);
                pixels.Add(DrawAll(objects[i]));
                const std::vector<uint8_t> second = Save(objects[i], true);
                // Compares whole saves, header included, and stays false after the first
                // difference. With no image lists it keeps its initial true.
                stable = stable && first == second;
                // Bytes 6 to 9 are left out of the checksum. Each remaining byte is widened to 32
                // bits, so it is hashed as itself followed by three zero bytes.
                for (size_t b = 0; b < second.size(); ++b)
                    if (b < 6 || b >= 10) data.Add(second[b]); // the image data, without the header's counters
            }
            // Taken while all objects still exist, after painting and saving, so it includes
            // whatever those steps keep alive.
            made = workbench::LiveGdiObjects() - base;
            for (void* o : objects) Destroy(o);
            left = workbench::LiveGdiObjects() - base;
        },
        &e);
    if (!ok) {
        // The text is copied out before Release gives up the exception it is read from.
        const std::wstring message = e.Message();
        e.Release();
        return Failed(message);
    }
    TranscriptLine(L"gdi: live objects " + std::to_wstring(made) + L" made, " + std::to_wstring(left) + L" left");
    TranscriptLine(L"gdi: pixels " + Hex(pixels.Value) + L", image data " + Hex(data.Value) + L", saves " +
                   (stable ? L"stable" : L"changing"));
    return true;
}

}  // namespace bds
