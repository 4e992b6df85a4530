// "RTL.XMLDocOptimization": a document of 5,000 elements, each with three attributes and a text,
// through xmlrtl140's exported routines: getAttribute on every element (three names, one missing),
// getAttributeNS, node values read and written, booleans written under the XSD rule, and NodeMatches. The stand-in's host routines
// against the replacements, side by side in one process: the bench swaps the five entries' first 5
// bytes before each run. Counts: run-time library allocations per run of each side.
#include "bench/Bench.h"
#include "bench/EntrySwap.h"
#include "delphi/HostCall.h"
#include "delphi/XmlIntf.h"
#include "delphi/XmlNodeCalls.h"
#include "engine/Hooking.h"
#include "patches/rtl/XmlDocOptimization.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    HMODULE Xml = LoadLibraryW(workbench::IdeModule(L"xmlrtl140.bpl").c_str());
    auto Code = [&](const char* N) { return GetActualAddr(workbench::Export<void*>(Xml, N)); };
    auto GetMems = workbench::Export<LONG (*)()>(Rtl, "StandInGetMemCalls");
    auto ResetGetMems = workbench::Export<void (*)()>(Rtl, "StandInResetGetMemCalls");
    auto Load = workbench::Export<void* (*)(const wchar_t*)>(Xml, "StandInXmlLoad");
    auto DomOf = workbench::Export<IDOMNode* (*)(void*)>(Xml, "StandInXmlDomNode");
    std::vector<void*> Entries;
    for (const char* N : {xmlname::NodeGetNodeValue, xmlname::NodeSetNodeValue, xmlname::ElementGetAttribute,
                          xmlname::ElementGetAttributeNS, xmlname::NodeMatches})
        Entries.push_back(Code(N));
    if (!GetMems || !ResetGetMems || !Load || !DomOf || !Entries[0] || !Entries[4]) {
        std::printf("xmlrtl140.bpl, rtl140.bpl or their exports missing\n");
        return 1;
    }
    bench::TEntrySwap Swap(Entries);
    PatchRegistry::Initialize();
    XmlDocOptimization::Install();
    if (!Swap.TakePatched()) {
        std::printf("the patch did not install\n");
        return 1;
    }

    constexpr int kElements = 5000;
    std::wstring Doc = L"<project xmlns:b=\"urn:build\">";
    for (int I = 0; I < kElements; ++I)
        Doc += L"<item name=\"unit" + std::to_wstring(I) + L".pas\" b:form=\"Form" + std::to_wstring(I) +
               L"\" kind=\"" + (I & 1 ? L"form" : L"unit") + L"\">" + (I % 5 ? L"value" : L"") + L"</item>";
    Doc += L"</project>";
    void* Root = Load(Doc.c_str());
    if (!Root) {
        std::printf("the document did not load\n");
        return 1;
    }
    std::vector<void*> Nodes(kElements);
    std::vector<IDOMNode*> Doms(kElements);
    void* List = xmlcall::ChildNodes(Root);
    for (int I = 0; I < kElements; ++I) {
        Nodes[size_t(I)] = xmlcall::Item(List, I);
        Doms[size_t(I)] = DomOf(Nodes[size_t(I)]);
    }
    xmlcall::Release(List);

    BSTR Names[3] = {SysAllocString(L"name"), SysAllocString(L"kind"), SysAllocString(L"missing")};
    BSTR Ns = SysAllocString(L"urn:build"), Form = SysAllocString(L"form"), Tag = SysAllocString(L"item");
    long Chars = 0, Nulls = 0, Matched = 0;
    auto Attributes = [&] {
        for (IDOMNode* D : Doms)
            for (BSTR N : Names) {
                BSTR R = nullptr;
                HostStdcall<HRESULT(void*, BSTR, BSTR*)>(Entries[2], msxmldom::ObjectOf(D), N, &R);
                Chars += long(SysStringLen(R));
                SysFreeString(R);
            }
        for (IDOMNode* D : Doms) {
            BSTR R = nullptr;
            HostStdcall<HRESULT(void*, BSTR, BSTR, BSTR*)>(Entries[3], msxmldom::ObjectOf(D), Ns, Form, &R);
            Chars += long(SysStringLen(R));
            SysFreeString(R);
        }
    };
    auto Values = [&] {
        VARIANT V;
        VariantInit(&V);
        for (void* N : Nodes) {
            HostCall<void(void*, VARIANT*)>(Entries[0], N, &V);
            if (V.vt == VT_NULL) ++Nulls;
            else HostCall<void(void*, const VARIANT*)>(Entries[1], N, &V); // written back as it was
        }
        VariantClear(&V);
    };
    bool* UseXsd = workbench::Export<bool*>(Xml, xmlname::UseXSDBooleanStrings);
    auto Booleans = [&] {
        *UseXsd = true;
        VARIANT V;
        V.vt = VT_BOOL;
        for (size_t I = 0; I < Nodes.size(); ++I) {
            V.boolVal = I & 1 ? VARIANT_TRUE : VARIANT_FALSE;
            HostCall<void(void*, const VARIANT*)>(Entries[1], Nodes[I], &V);
        }
        *UseXsd = false;
    };
    auto Matches = [&] {
        for (IDOMNode* D : Doms) Matched += HostCall<bool(IDOMNode*, BSTR, BSTR)>(Entries[4], D, Tag, nullptr);
    };
    const struct {
        const char* Name;
        std::function<void()> Run;
        int64_t Size;
    } kCases[] = {{"xml_get_attribute", Attributes, 4 * kElements},
                  {"xml_node_value", Values, kElements},
                  {"xml_xsd_booleans", Booleans, kElements},
                  {"xml_node_matches", Matches, kElements}};
    for (const auto& C : kCases) {
        bench::Compare(C.Name, C.Size, [&] { Swap.UseHost(); C.Run(); }, [&] { Swap.UsePatched(); C.Run(); },
                       bench::Options{1, 5});
        Swap.UseHost();
        ResetGetMems();
        C.Run();
        bench::Count(C.Name, "allocations_host", GetMems());
        Swap.UsePatched();
        ResetGetMems();
        C.Run();
        bench::Count(C.Name, "allocations_new", GetMems());
    }
    std::printf("checks: %ld characters, %ld null values, %ld matches\n", Chars, Nulls, Matched);
    return 0;
}
