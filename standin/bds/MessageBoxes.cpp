/*
 * Overwrites the start of user32's message-box functions with jumps, so calls from any module in
 * the process land in the Rec functions below. These turn their ANSI, wide or resource arguments
 * into wide strings and pass them to Record, which writes the transcript block and returns what
 * DefaultAnswer picks from the style. No window is opened and the calling thread does not wait.
 */
#include "standin/bds/MessageBoxes.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "standin/bds/Transcript.h"

namespace bds {
namespace {

// A null caption arrives here as an empty string, so null and empty are both recorded as "Error",
// the title Windows itself shows for a null caption.
std::wstring Caption(const std::wstring& caption) { return caption.empty() ? L"Error" : caption; }

int Record(const std::wstring& text, const std::wstring& caption, UINT style)
{
    // The style is printed in decimal: MB_YESNO | MB_ICONQUESTION (0x24) appears as flags 36.
    TranscriptBlock(L"message: " + Caption(caption) + L" (flags " + std::to_wstring(style) + L")",
                    text);
    return DefaultAnswer(style);
}

std::wstring Wide(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

// MSGBOXPARAMS texts may be string resource identifiers of the given module.
std::wstring ResourceOrText(HINSTANCE module, LPCWSTR s)
{
    if (!s) return {};
    if (!IS_INTRESOURCE(s)) return s;
    // With a buffer length of 0, LoadStringW stores a pointer to the resource's own text in res
    // instead of copying it. That text is read-only and need not end in a null, so the string must
    // be built from the returned length n. A missing resource gives 0 and thus an empty string.
    const wchar_t* res = nullptr;
    int n = LoadStringW(module, static_cast<UINT>(reinterpret_cast<UINT_PTR>(s)),
                        reinterpret_cast<LPWSTR>(&res), 0);
    return n > 0 ? std::wstring(res, static_cast<size_t>(n)) : std::wstring();
}

std::wstring ResourceOrText(HINSTANCE module, LPCSTR s)
{
    if (!s) return {};
    if (!IS_INTRESOURCE(s)) return FromAnsi(s);
    // An identifier is a number below 65536 and not a pointer to characters, so it can go to the
    // wide overload unchanged.
    return ResourceOrText(module, reinterpret_cast<LPCWSTR>(s));
}

// Reached by a jump with the caller's arguments still in place, so the parameter list and WINAPI
// must match the user32 function exactly. The same holds for the other Rec functions.
int WINAPI RecMessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT style)
{
    return Record(Wide(text), Wide(caption), style);
}

int WINAPI RecMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style)
{
    return Record(FromAnsi(text), FromAnsi(caption), style);
}

int WINAPI RecMessageBoxExW(HWND, LPCWSTR text, LPCWSTR caption, UINT style, WORD)
{
    return Record(Wide(text), Wide(caption), style);
}

int WINAPI RecMessageBoxExA(HWND, LPCSTR text, LPCSTR caption, UINT style, WORD)
{
    return Record(FromAnsi(text), FromAnsi(caption), style);
}

// The language and the timeout are ignored: the answer is immediate, so the result is a button and
// never the timed-out code.
int WINAPI RecMessageBoxTimeoutW(HWND, LPCWSTR text, LPCWSTR caption, UINT style, WORD, DWORD)
{
    return Record(Wide(text), Wide(caption), style);
}

int WINAPI RecMessageBoxTimeoutA(HWND, LPCSTR text, LPCSTR caption, UINT style, WORD, DWORD)
{
    return Record(FromAnsi(text), FromAnsi(caption), style);
}

int WINAPI RecMessageBoxIndirectW(const MSGBOXPARAMSW* p)
{
    // Zero is the value the message-box functions return on failure.
    if (!p) return 0;
    return Record(ResourceOrText(p->hInstance, p->lpszText),
                  ResourceOrText(p->hInstance, p->lpszCaption), p->dwStyle);
}

int WINAPI RecMessageBoxIndirectA(const MSGBOXPARAMSA* p)
{
    if (!p) return 0;
    return Record(ResourceOrText(p->hInstance, p->lpszText),
                  ResourceOrText(p->hInstance, p->lpszCaption), p->dwStyle);
}

// Writes "jmp target" (E9 rel32) over the first five bytes of entry. The recorder never calls
// the original, so no trampoline is needed and the entry's own prologue does not matter.
bool JumpTo(void* entry, const void* target)
{
    unsigned char jump[5] = {0xE9};
    // The displacement counts from the end of the five-byte jump: entry 0x1000 and target 0x3000
    // give 0x3000 - 0x1005 = 0x1FFB.
    LONG rel = static_cast<LONG>(reinterpret_cast<const char*>(target) -
                                 (static_cast<const char*>(entry) + 5));
    std::memcpy(jump + 1, &rel, 4);
    DWORD old = 0;
    // Code pages are normally not writable. If the protection cannot be changed, the entry is left
    // untouched.
    if (!VirtualProtect(entry, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(entry, jump, sizeof jump);
    DWORD ignored = 0;
    VirtualProtect(entry, sizeof jump, old, &ignored);
    // Makes sure the processor does not go on executing stale bytes of the entry.
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof jump);
    return true;
}

}  // namespace

// Works on the style bits alone. For MB_YESNO | MB_DEFBUTTON2 (0x104) type is 4 and def is 1,
// which gives IDNO.
int DefaultAnswer(unsigned style)
{
    // The buttons of each MB_TYPEMASK value, left to right; MB_DEFMASK picks one (the first
    // when it names a button the box does not have).
    static const int kButtons[][3] = {
        {IDOK, 0, 0},                      // MB_OK
        {IDOK, IDCANCEL, 0},               // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},      // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},           // MB_YESNOCANCEL
        {IDYES, IDNO, 0},                  // MB_YESNO
        {IDRETRY, IDCANCEL, 0},            // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE} // MB_CANCELTRYCONTINUE
    };
    unsigned type = style & MB_TYPEMASK;
    // Type values past the end of the table are treated as MB_OK.
    if (type >= sizeof kButtons / sizeof kButtons[0]) type = 0;
    unsigned def = (style & MB_DEFMASK) >> 8;
    // Button identifiers are never 0, so 0 marks an absent button. MB_OK | MB_DEFBUTTON2 finds 0
    // in the second column and falls back to IDOK; MB_DEFBUTTON4 gives def 3, which is outside the
    // columns, and also takes the first button.
    int answer = def < 3 ? kButtons[type][def] : 0;
    return answer ? answer : kButtons[type][0];
}

bool InstallMessageBoxRecorder()
{
    struct TEntry {
        const char* name;
        const void* recorder;
    };
    const TEntry entries[] = {
        {"MessageBoxW", reinterpret_cast<const void*>(&RecMessageBoxW)},
        {"MessageBoxA", reinterpret_cast<const void*>(&RecMessageBoxA)},
        {"MessageBoxExW", reinterpret_cast<const void*>(&RecMessageBoxExW)},
        {"MessageBoxExA", reinterpret_cast<const void*>(&RecMessageBoxExA)},
        {"MessageBoxTimeoutW", reinterpret_cast<const void*>(&RecMessageBoxTimeoutW)},
        {"MessageBoxTimeoutA", reinterpret_cast<const void*>(&RecMessageBoxTimeoutA)},
        {"MessageBoxIndirectW", reinterpret_cast<const void*>(&RecMessageBoxIndirectW)},
        {"MessageBoxIndirectA", reinterpret_cast<const void*>(&RecMessageBoxIndirectA)},
    };
    HMODULE user32 = GetModuleHandleW(L"user32.dll");  // linked by bds.exe itself
    if (!user32) {
        TranscriptLine("bds: error: user32.dll not loaded, message boxes are not recorded");
        return false;
    }
    bool ok = true;
    for (const TEntry& e : entries) {
        void* entry = reinterpret_cast<void*>(GetProcAddress(user32, e.name));
        if (!entry) continue;  // not every system has the timeout forms
        // One failure does not end the loop, so after a false result the other entries may still
        // be redirected.
        if (!JumpTo(entry, e.recorder)) {
            TranscriptLine(std::string("bds: error: cannot take over user32 ") + e.name);
            ok = false;
        }
    }
    return ok;
}

}  // namespace bds
