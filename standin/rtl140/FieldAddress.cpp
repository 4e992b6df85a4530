// TObject.FieldAddress over the published-field tables (the stock walk: the instance's class,
// then each ancestor, so the most derived field of a name wins) and Classes.InitInheritedComponent,
// whose form reader looks every component name up with FieldAddress as the host's TReader does.
//
// The stand-in's form data is a list of steps per class (StandInSetFormData), read ancestors
// first: "Name" looks Name up on the instance; ">Name" loads the object held in field Name as a
// nested inline frame (InitInheritedComponent on it, its class's own data); "^Field.Name" looks
// Name up on the object held in Field (another object); "!" raises EReadError. Every look-up's
// answer is recorded (StandInFieldResults).
#include "Rtl.h"

#include "delphi/RtlSystem.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
volatile LONG StandInFieldAddressWalks = 0;
}

namespace {
std::map<const void*, std::vector<std::wstring>> FormData;
std::vector<void*> Results;

std::string Utf8Of(const wchar_t* S, int Len)
{
    std::string R;
    if (Len <= 0) return R;
    const int N = WideCharToMultiByte(CP_UTF8, 0, S, Len, nullptr, 0, nullptr, nullptr);
    R.resize(size_t(N));
    WideCharToMultiByte(CP_UTF8, 0, S, Len, R.data(), N, nullptr, nullptr);
    return R;
}
} // namespace

extern "C" {

// function FieldAddress(const Name: ShortString): Pointer (EAX Self, EDX @Name).
HOST_REGISTER void* SysTObjectFieldAddressShort(void* Self, const uint8_t* Name)
{
    InterlockedIncrement(&StandInFieldAddressWalks);
    if (!Name || !Name[0]) return nullptr;
    const std::string_view Wanted(reinterpret_cast<const char*>(Name + 1), Name[0]);
    for (ClassView C = ClassView::Of(Self); C; C = C.Parent()) {
        void* Found = nullptr;
        ForEachOwnField(C.Ref(), [&](uint32_t Offset, std::string_view N) {
            if (!Found && CompareFieldNames(N, Wanted) == 0) Found = static_cast<uint8_t*>(Self) + Offset;
        });
        if (Found) return Found;
    }
    return nullptr;
}

// function FieldAddress(const Name: string): Pointer: the name as a UTF-8 ShortString (the entry
// is SysTObjectFieldAddress in FieldEntries.S).
HOST_REGISTER void* SysTObjectFieldAddressUnicode(void* Self, const wchar_t* Name)
{
    uint8_t Short[256];
    const std::string U = Utf8Of(Name, Name ? StrRec(Name)->Length : 0);
    Short[0] = uint8_t(U.size() > 255 ? 255 : U.size());
    for (int I = 0; I < Short[0]; ++I) Short[I + 1] = uint8_t(U[size_t(I)]);
    return SysTObjectFieldAddressShort(Self, Short);
}

HOST_REGISTER bool ClassesInitInheritedComponent(void* Instance, const void* RootAncestor);
HOST_REGISTER void* SysTObjectFieldAddress(void* Self, const wchar_t* Name);

// The Unicode FieldAddress through its export, as the host's reader calls it.
void* LookUp(void* Obj, const std::wstring& Name)
{
    wchar_t* N = nullptr;
    rtl::UStrFromChars(&N, Name.data(), int(Name.size()));
    static void* const Entry = reinterpret_cast<void*>(&SysTObjectFieldAddress);
    void* R = HostCall<void*(void*, const wchar_t*)>(Entry, Obj, N);
    rtl::UStrRelease(N);
    return R;
}

HOST_REGISTER bool StandInReadInheritedForms(void* Instance, const void* RootAncestor)
{
    std::vector<const void*> Chain; // Instance's class up to (not including) RootAncestor
    for (ClassView C = ClassView::Of(Instance); C && C.Ref() != RootAncestor; C = C.Parent()) Chain.push_back(C.Ref());
    bool Read = false;
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
        auto Data = FormData.find(*It);
        if (Data == FormData.end()) continue;
        Read = true;
        for (size_t I = 0; I < Data->second.size(); ++I) {
            const std::wstring& Step = Data->second[I];
            if (Step == L"!") rtl::Raise(rtl::EReadErrorClass(), L"Error reading form");
            if (!Step.empty() && Step[0] == L'>') {
                void** Field = static_cast<void**>(LookUp(Instance, Step.substr(1)));
                Results.push_back(Field);
                if (Field && *Field) {
                    // an inline frame: its own class's data, root ancestor its parent
                    const void* Own = ClassView::Of(*Field).Ref();
                    HostCall<bool(void*, const void*)>(reinterpret_cast<void*>(&ClassesInitInheritedComponent), *Field,
                                                       ClassView(Own).Parent().Ref());
                }
            } else if (!Step.empty() && Step[0] == L'^') {
                const size_t Dot = Step.find(L'.');
                void** Field = static_cast<void**>(LookUp(Instance, Step.substr(1, Dot - 1)));
                Results.push_back(Field && *Field ? LookUp(*Field, Step.substr(Dot + 1)) : nullptr);
            } else {
                Results.push_back(LookUp(Instance, Step));
            }
        }
    }
    return Read;
}

// ---- Observation and driving (tests and benchmarks) ---------------------------------------------

// The form data of Class: steps separated by ";" (nil or empty: none).
__declspec(dllexport) void StandInSetFormData(const void* Class, const wchar_t* Steps)
{
    FormData.erase(Class);
    if (!Steps || !*Steps) return;
    std::vector<std::wstring>& D = FormData[Class];
    std::wstring All(Steps);
    for (size_t Start = 0;;) {
        const size_t End = All.find(L';', Start);
        D.push_back(All.substr(Start, End == std::wstring::npos ? std::wstring::npos : End - Start));
        if (End == std::wstring::npos) break;
        Start = End + 1;
    }
}
// The recorded look-up answers (up to Max into Out); returns how many there are. Reset: Max < 0.
__declspec(dllexport) int StandInFieldResults(void** Out, int Max)
{
    if (Max < 0) {
        Results.clear();
        return 0;
    }
    for (int I = 0; I < Max && size_t(I) < Results.size(); ++I) Out[I] = Results[size_t(I)];
    return int(Results.size());
}
__declspec(dllexport) LONG StandInFieldAddressCalls() { return StandInFieldAddressWalks; }
__declspec(dllexport) void StandInResetFieldAddressCalls() { StandInFieldAddressWalks = 0; }
}
