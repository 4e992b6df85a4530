#include "standin/bds/Splash.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

constexpr int kWidth = 480, kHeight = 280;
constexpr int32_t kColor = 0x806040;  // TColor (BGR) of RGB 40 60 80

// vcl140's exports the splash uses, resolved once from the loaded module.
struct TVclExports {
    void** Application = nullptr;
    const void* FormClass = nullptr;
    void *FormCreate = nullptr, *FormDestroy = nullptr, *SetName = nullptr, *SetBounds = nullptr,
         *Show = nullptr, *FindComponent = nullptr, *CanvasCreate = nullptr, *CanvasGetFont = nullptr,
         *FontAssign = nullptr, *TextWidth = nullptr;
    const void* CanvasClass = nullptr;
    bool Ok = false;
};

TVclExports ResolveVcl(const std::wstring& path)
{
    TVclExports v;
    HMODULE m = GetModuleHandleW(path.c_str());
    if (!m) return v;
    auto p = [m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); };
    v.Application = static_cast<void**>(p("@Forms@Application"));
    v.FormClass = p("@Forms@TForm@");
    v.FormCreate = p("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent");
    v.FormDestroy = p("@Forms@TCustomForm@$bdtr$qqrv");
    v.SetName = p("@Classes@TComponent@SetName$qqrx20System@UnicodeString");
    v.SetBounds = p("@Controls@TControl@SetBounds$qqriiii");
    v.Show = p("@Forms@TCustomForm@Show$qqrv");
    v.FindComponent = p("@Classes@TComponent@FindComponent$qqrx20System@UnicodeString");
    v.CanvasClass = p("@Graphics@TCanvas@");
    v.CanvasCreate = p("@Graphics@TCanvas@$bctr$qqrv");
    v.CanvasGetFont = p("@Graphics@TCanvas@GetFont$qqrv");
    v.FontAssign = p("@Graphics@TFont@Assign$qqrp19Classes@TPersistent");
    v.TextWidth = p("@Graphics@TCanvas@TextWidth$qqrx20System@UnicodeString");
    v.Ok = v.Application && *v.Application && v.FormClass && v.FormCreate && v.FormDestroy && v.SetName &&
           v.SetBounds && v.Show && v.FindComponent && v.CanvasClass && v.CanvasCreate && v.CanvasGetFont &&
           v.FontAssign && v.TextWidth;
    return v;
}

TVclExports g_vcl;

HWND WindowOf(void* form) { return form ? static_cast<vcl::TCustomFormRec*>(form)->Handle : nullptr; }

// Width of Text in Font, measured as a label's canvas does: a canvas with the font assigned.
int TextWidthIn(void* font, const wchar_t* text)
{
    HDC dc = CreateCompatibleDC(nullptr);
    void* canvas = HostConstruct<>(g_vcl.CanvasCreate, g_vcl.CanvasClass);
    static_cast<vcl::TCanvasRec*>(canvas)->Handle = dc;
    HostCall<void(void*, void*)>(g_vcl.FontAssign, HostCall<void*(void*)>(g_vcl.CanvasGetFont, canvas), font);
    UnicodeString s(text);
    int width = HostCall<int(void*, const wchar_t*)>(g_vcl.TextWidth, canvas, s.Raw());
    static_cast<vcl::TCanvasRec*>(canvas)->Handle = nullptr;
    Rtl_TObject_Free(canvas);
    DeleteDC(dc);
    return width;
}

// The client area of Wnd as a 24-bit bottom-up BMP file.
bool WriteWindowBmp(HWND wnd, const std::wstring& file)
{
    RECT rc{};
    GetClientRect(wnd, &rc);
    const int w = rc.right, h = rc.bottom;
    if (w <= 0 || h <= 0) return false;
    BITMAPINFOHEADER bi{sizeof bi, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const DWORD stride = (DWORD(w) * 3 + 3) & ~3u;
    bi.biSizeImage = stride * DWORD(h);
    HDC wdc = GetDC(wnd);
    HDC mem = CreateCompatibleDC(wdc);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, w, h, wdc, 0, 0, SRCCOPY);
        GdiFlush();
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;  // "BM"
        fh.bfOffBits = sizeof fh + sizeof bi;
        fh.bfSize = fh.bfOffBits + bi.biSizeImage;
        HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) && WriteFile(f, &bi, sizeof bi, &n, nullptr) &&
                 WriteFile(f, bits, bi.biSizeImage, &n, nullptr) && n == bi.biSizeImage;
            CloseHandle(f);
        }
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(wnd, wdc);
    return ok;
}

}  // namespace

TSplash::TSplash(const std::wstring& vclPath, std::wstring captureFolder) : captureFolder_(std::move(captureFolder))
{
    g_vcl = ResolveVcl(vclPath);
    if (!g_vcl.Ok) {
        TranscriptLine("bds: warning: vcl140.bpl offers no splash form");
        return;
    }
    form_ = HostConstruct<void*>(g_vcl.FormCreate, g_vcl.FormClass, *g_vcl.Application);
    UnicodeString name(L"SplashScreen");
    HostCall<void(void*, const wchar_t*)>(g_vcl.SetName, form_, name.Raw());
    auto* f = static_cast<vcl::TCustomFormRec*>(form_);
    f->BorderStyle = vcl::bsNone;
    f->Color = kColor;
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    HostCall<void(void*, int, int, int, int)>(g_vcl.SetBounds, form_, sw > kWidth ? (sw - kWidth) / 2 : 0,
                                              sh > kHeight ? (sh - kHeight) / 2 : 0, kWidth, kHeight);
    HostCall<void(void*)>(g_vcl.Show, form_);  // a window only where a display is
    Update();
    if (!captureFolder_.empty()) {
        RECT r{};
        if (HWND wnd = WindowOf(form_)) {
            GetClientRect(wnd, &r);
            MapWindowPoints(wnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
        }
        TranscriptLine("splash form: " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                       std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
    }
}

TSplash::~TSplash() { Free(); }

void TSplash::Update()
{
    if (HWND wnd = WindowOf(form_)) UpdateWindow(wnd);
}

void TSplash::Capture()
{
    if (!form_) return;
    Update();
    if (captureFolder_.empty()) return;
    const int n = captures_++;
    if (HWND wnd = WindowOf(form_)) {
        std::wstring file = captureFolder_ + L"\\splash-" + std::to_wstring(n) + L".bmp";
        if (!WriteWindowBmp(wnd, file)) TranscriptLine(L"splash capture failed: " + file);
    }
    UnicodeString labelName(L"BrevantoLabel");
    void* label = HostCall<void*(void*, const wchar_t*)>(g_vcl.FindComponent, form_, labelName.Raw());
    if (!label) {
        TranscriptLine("splash label: none");
        return;
    }
    auto* l = static_cast<vcl::TControlRec*>(label);
    const int fontHeight = static_cast<vcl::TGraphicsObjectRec*>(l->Font)->Size;
    TranscriptLine("splash label: " + std::to_string(l->Left) + " " + std::to_string(l->Top) + " " +
                   std::to_string(l->Width) + " " + std::to_string(l->Height) + " " + std::to_string(fontHeight) +
                   " " + std::to_string(TextWidthIn(l->Font, L" 000%")));
    // The caption's lines joined by "|", so that the progress shows without a display too.
    std::wstring caption = UStrView(l->Caption).Str(), joined;
    for (size_t start = 0; start <= caption.size();) {
        size_t end = caption.find(L"\r\n", start);
        if (end == std::wstring::npos) end = caption.size();
        joined += (start ? L"|" : L"") + caption.substr(start, end - start);
        start = end + 2;
    }
    TranscriptLine(L"splash caption: " + joined);
}

void TSplash::Hold(unsigned ms)
{
    if (!form_) return;
    const DWORD end = GetTickCount() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const LONG left = LONG(end - GetTickCount());
        if (left <= 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left) < 50 ? DWORD(left) : 50, QS_ALLINPUT);
    }
}

void TSplash::Free()
{
    if (!form_) return;
    void* form = form_;
    form_ = nullptr;
    HostDestroy(g_vcl.FormDestroy, form);
}

}  // namespace bds
