// BdsTestExpert.dll: a small DLL expert for the stand-in IDE's tests. Its INITWIZARD0001 asks
// BorlandIDEServices for the about-box service, shows message boxes through several user32
// entries, adds an about-box entry that reports what it saw, and hands back a terminate
// procedure that removes the entry. The environment variable BDSTEST_EXPERT changes that:
//   keep     the terminate procedure leaves the entry in place
//   decline  INITWIZARD0001 returns false
//   fault    INITWIZARD0001 makes an access violation
//   raise    INITWIZARD0001 raises a host exception (0x0EEDFADE)
//   hang     INITWIZARD0001 never returns
#include <windows.h>

#include <string>

namespace {

// {62A2F7FD-16F1-45B9-9417-A2D293D07A22}
const GUID kAboutBoxServices = {0x62A2F7FD, 0x16F1, 0x45B9,
                                {0x94, 0x17, 0xA2, 0xD2, 0x93, 0xD0, 0x7A, 0x22}};

using TQueryInterface = HRESULT(__stdcall*)(void*, const GUID*, void**);
using TRelease = ULONG(__stdcall*)(void*);
// Register convention; stack parameters declared in reverse (see the about-box service).
using TAddPluginInfo = __attribute__((regparm(3), stdcall)) int (*)(
    void*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, int, void*);
using TRemovePluginInfo = __attribute__((regparm(3), stdcall)) void (*)(void*, int);

void* Method(void* intf, int slot) { return (*static_cast<void***>(intf))[slot]; }

// A constant UnicodeString (reference count -1: never freed by anyone).
const wchar_t* HostString(const std::wstring& s)
{
    auto* block = static_cast<LONG*>(HeapAlloc(GetProcessHeap(), 0, 12 + (s.size() + 1) * 2));
    block[0] = 1200 | (2 << 16);  // code page, element size
    block[1] = -1;
    block[2] = static_cast<LONG>(s.size());
    auto* text = reinterpret_cast<wchar_t*>(block + 3);
    s.copy(text, s.size());
    text[s.size()] = L'\0';
    return text;
}

std::wstring Mode()
{
    wchar_t buf[64] = {};
    GetEnvironmentVariableW(L"BDSTEST_EXPERT", buf, 64);
    return buf;
}

void* g_about;
int g_index = -1;

void Terminate()
{
    if (!g_about) return;
    if (Mode() != L"keep")
        reinterpret_cast<TRemovePluginInfo>(Method(g_about, 4))(g_about, g_index);
    reinterpret_cast<TRelease>(Method(g_about, 2))(g_about);
    g_about = nullptr;
}

}  // namespace

extern "C" BOOL __stdcall INITWIZARD0001(void* services, void* registerProc, void (**terminate)())
{
    std::wstring mode = Mode();
    if (mode == L"decline") return FALSE;
    if (mode == L"fault") *static_cast<volatile int*>(nullptr) = 1;
    if (mode == L"raise") RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (mode == L"hang") Sleep(INFINITE);

    HRESULT hr = reinterpret_cast<TQueryInterface>(Method(services, 0))(services, &kAboutBoxServices,
                                                                       &g_about);
    int yesNo = MessageBoxA(nullptr, "Proceed?", "Test Expert",
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    MSGBOXPARAMSW params = {sizeof params};
    params.lpszText = L"Indirect box";
    params.lpszCaption = L"Test Expert";
    params.dwStyle = MB_YESNOCANCEL | MB_DEFBUTTON3;
    int indirect = MessageBoxIndirectW(&params);
    int ex = MessageBoxExW(nullptr, L"Ex box", nullptr, MB_OKCANCEL, 0);

    // Toolsapi.BorlandIDEServices of designide140 must hold the same provider.
    const wchar_t* variable = L"not exported";
    if (HMODULE design = GetModuleHandleW(L"designide140.bpl"))
        if (auto var = reinterpret_cast<void**>(GetProcAddress(design, "@Toolsapi@BorlandIDEServices")))
            variable = *var == services ? L"same" : L"differs";
    // A service the IDE does not have is refused.
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* none = reinterpret_cast<void*>(1);
    HRESULT refused = reinterpret_cast<TQueryInterface>(Method(services, 0))(services, &unknown, &none);

    // The wizard-registration callback: register convention, the wizard in EAX.
    using TRegisterProc = __attribute__((regparm(3))) BOOL (*)(void*);
    BOOL registered = reinterpret_cast<TRegisterProc>(registerProc)(services) & 0xFF;

    wchar_t value[256] = {};
    GetEnvironmentVariableW(L"BdsTest.Value", value, 256);
    std::wstring text = L"A test expert for the stand-in IDE.\r\n\r\nanswers " +
                        std::to_wstring(yesNo) + L" " + std::to_wstring(indirect) + L" " +
                        std::to_wstring(ex) + L"\r\nBdsTest.Value=" + value +
                        L"\r\nregister proc " + (registered ? L"accepted" : L"refused") +
                        L"\r\nToolsapi.BorlandIDEServices " + variable +
                        L"\r\nunknown service " +
                        (refused == E_NOINTERFACE && !none ? L"refused" : L"answered");
    if (SUCCEEDED(hr) && g_about)
        g_index = reinterpret_cast<TAddPluginInfo>(Method(g_about, 3))(
            g_about, HostString(L"Test Expert"), HostString(text), nullptr, nullptr, 0, nullptr);
    MessageBoxW(nullptr, L"Hello from the test expert.\nSecond line.", L"Test Expert",
                MB_OK | MB_ICONWARNING);
    *terminate = Terminate;
    return TRUE;
}
