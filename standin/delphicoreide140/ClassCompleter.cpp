// The class completer's parser and symbols (ClassCompleter.S reads them), and the workload a test
// runs: a class declaration's method lines in, what completion writes for each out.
//  - a method line is "<kind words> <name>[(...)][: type];", kinds: procedure 1, function 2,
//    constructor 3, destructor 4, class operator 8; the name token is an identifier (kind 2),
//    or the keyword "in" (8Ah) in any letter case; "&In" is the identifier "In";
//  - ParseMethodOrAlias takes a method only when its name is an identifier token;
//  - ClassSymbolByPosition writes "decl: <name>" and "impl: <class>.<name>", a reserved name
//    prefixed with "&".
#include "delphi/ClassCompletion.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

using namespace classcompletion;

struct TParser {
    uint8_t Kind = 0;      // the method's kind
    std::wstring Name;     // its name token's text
    uint8_t NameToken = 0; // its name token's kind
    bool Rejected = false;
};

// The completer's member record: the kind in the low 4 bits of the first byte.
struct TSymbol {
    uint8_t Flags;
    uint8_t Reserved[3];
    std::wstring* Name;
};

struct TManager {
    uint8_t Reserved[0x48];
    TParser* Declaration; // 0x48
};

std::vector<TSymbol> Parsed;
std::wstring ClassName, Output;

std::wstring Upper(std::wstring S)
{
    for (wchar_t& C : S) C = wchar_t(std::towupper(C));
    return S;
}

} // namespace

extern "C" {

HOST_REGISTER uint8_t CompleterMethodKind(void* Declaration, void*) { return static_cast<TParser*>(Declaration)->Kind; }
HOST_REGISTER uint8_t CompleterTokenKind(void* Parser) { return static_cast<TParser*>(Parser)->NameToken; }
HOST_REGISTER void CompleterNameIsKeyword(void* Parser, void*) { static_cast<TParser*>(Parser)->Rejected = true; }
HOST_REGISTER void CompleterAddMethod(void* Parser, uint8_t Kind)
{
    auto* P = static_cast<TParser*>(Parser);
    if (P->Rejected) return;
    Parsed.push_back({uint8_t(0x30 | Kind), {}, new std::wstring(P->Name)});
}

HOST_REGISTER void CompleterSymbolName(void* Symbol, wchar_t** Result)
{
    const std::wstring& N = *static_cast<TSymbol*>(Symbol)->Name;
    Rtl_UStrFromPWCharLen(Result, N.c_str(), int(N.size()));
}
// The reserved words a name must be escaped for.
HOST_REGISTER bool CompleterNameTest(const wchar_t* Name)
{
    const std::wstring U = Upper(UStrView(Name).Str());
    for (const wchar_t* W : {L"IN", L"TYPE", L"BEGIN", L"END", L"AND", L"OR", L"NOT", L"DIV", L"MOD"})
        if (U == W) return true;
    return false;
}
__attribute__((regparm(3), stdcall)) void CompleterEmitDeclaration(const wchar_t* Name, void*, int, int)
{
    Output += L"decl: " + UStrView(Name).Str() + L"\n";
}
__attribute__((regparm(3), stdcall)) void CompleterEmitImplementation(void*, void*, int, int)
{
    Output += L"impl: " + ClassName + L".";
}
HOST_REGISTER void CompleterEmitName(const wchar_t* Name) { Output += UStrView(Name).Str() + L"\n"; }

HOST_REGISTER bool Pasmgr_TPascalClassManager_ParseMethodOrAlias(void* Self, void* Parser);
HOST_REGISTER void Pasmgr_TPascalClassCompleter_ClassSymbolByPosition(void* Self, void* Symbol);

// Workload: completes the methods of class Class, one declaration per line of Lines; the result
// ("skipped: <line>" for a method the parser rejects) into Out. Its length, or -1.
__declspec(dllexport) int StandInCompleteClass(const wchar_t* Class, const wchar_t* Lines, wchar_t* Out, int OutLength)
{
    ClassName = Class;
    Output.clear();
    std::wstring Text = Lines;
    size_t Pos = 0;
    while (Pos <= Text.size()) {
        size_t End = Text.find(L'\n', Pos);
        if (End == std::wstring::npos) End = Text.size();
        const std::wstring Line = Text.substr(Pos, End - Pos);
        Pos = End + 1;
        if (Line.empty()) continue;
        // Kind words, then the name up to "(", ":", ";" or a blank.
        TParser P;
        std::wstring Rest = Line;
        struct {
            const wchar_t* Words;
            uint8_t Kind;
        } const Kinds[] = {{L"class operator ", 8}, {L"procedure ", 1}, {L"function ", 2}, {L"constructor ", 3}, {L"destructor ", 4}};
        for (const auto& K : Kinds)
            if (Upper(Rest).rfind(Upper(K.Words), 0) == 0) {
                P.Kind = K.Kind;
                Rest = Rest.substr(wcslen(K.Words));
                break;
            }
        size_t N = Rest.find_first_of(L"(:; ");
        std::wstring Name = Rest.substr(0, N);
        if (!Name.empty() && Name[0] == L'&') {
            P.Name = Name.substr(1);
            P.NameToken = kTokenIdentifier;
        } else {
            P.Name = Name;
            P.NameToken = Upper(Name) == L"IN" ? kTokenIn : kTokenIdentifier;
        }
        TManager M{};
        M.Declaration = &P;
        const size_t Before = Parsed.size();
        Pasmgr_TPascalClassManager_ParseMethodOrAlias(&M, &P);
        if (Parsed.size() == Before) Output += L"skipped: " + Line + L"\n";
    }
    for (TSymbol& S : Parsed) {
        Pasmgr_TPascalClassCompleter_ClassSymbolByPosition(nullptr, &S);
        delete S.Name;
    }
    Parsed.clear();
    if (int(Output.size()) >= OutLength) return -1;
    Output.copy(Out, Output.size());
    Out[Output.size()] = 0;
    return int(Output.size());
}
}
