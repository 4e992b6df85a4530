// "RTL.FieldAddress": a form class of 1,000 published fields (over a parent of 200) loaded 100
// times through the stand-in's InitInheritedComponent, which looks every component name up with
// FieldAddress: the stock walk over the field tables against the sorted list, side by side in one
// process (the bench swaps the two entries' first 5 bytes before each run). Counts: the stock
// walks per run of each side.
#include "bench/Bench.h"
#include "bench/EntrySwap.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlSystem.h"
#include "engine/Hooking.h"
#include "patches/rtl/FieldAddressDFMLoadingOpt.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    void* Field = GetActualAddr(workbench::Export<void*>(Rtl, rtlsystem::kFieldAddress));
    void* Init = GetActualAddr(workbench::Export<void*>(Rtl, rtlsystem::kInitInheritedComponent));
    auto SetFormData = workbench::Export<void (*)(const void*, const wchar_t*)>(Rtl, "StandInSetFormData");
    auto Results = workbench::Export<int (*)(void**, int)>(Rtl, "StandInFieldResults");
    auto Walks = workbench::Export<LONG (*)()>(Rtl, "StandInFieldAddressCalls");
    auto ResetWalks = workbench::Export<void (*)()>(Rtl, "StandInResetFieldAddressCalls");
    const void* Component = workbench::Export<const void*>(Rtl, "@Classes@TComponent@");
    if (!Field || !Init || !SetFormData || !Results || !Walks || !ResetWalks || !Component) {
        std::printf("rtl140.bpl or its exports missing\n");
        return 1;
    }
    constexpr int kParentFields = 200, kFields = 1000, kLoads = 100;
    TDerivedClass Parent(Component, "TBenchFrameBase", 4 * kParentFields);
    TDerivedClass Form(Parent.Ref(), "TBenchForm", 4 * kFields);
    TFieldTable ParentTable, FormTable;
    std::wstring Steps;
    for (int I = 0; I < kParentFields; ++I) ParentTable.Add(uint32_t(Parent.ExtraOffset() + 4 * I), Component, "Inherited" + std::to_string(I));
    for (int I = 0; I < kFields; ++I) {
        FormTable.Add(uint32_t(Form.ExtraOffset() + 4 * I), Component, "Control" + std::to_string((I * 7919) % kFields));
        Steps += (I ? L";" : L"") + std::wstring(L"control") + std::to_wstring(I);
    }
    for (int I = 0; I < kParentFields; I += 4) Steps += L";INHERITED" + std::to_wstring(I);
    Parent.SetFieldTable(ParentTable.Data());
    Form.SetFieldTable(FormTable.Data());
    SetFormData(Form.Ref(), Steps.c_str());
    std::vector<uint8_t> Instance(size_t(Form.View().InstanceSize()));
    *reinterpret_cast<const void**>(Instance.data()) = Form.Ref();

    bench::TEntrySwap Swap({Field, Init});
    PatchRegistry::Initialize();
    FieldAddressDFMLoadingOpt::Install();
    if (!Swap.TakePatched()) {
        std::printf("the patch did not install\n");
        return 1;
    }
    auto Run = [&] {
        for (int I = 0; I < kLoads; ++I) {
            HostCall<bool(void*, const void*)>(Init, Instance.data(), Component);
            Results(nullptr, -1);
        }
    };
    bench::Compare("form_1000_fields_x100", kFields, [&] { Swap.UseHost(); Run(); }, [&] { Swap.UsePatched(); Run(); },
                   bench::Options{1, 5});
    for (bool Host : {true, false}) {
        Host ? Swap.UseHost() : Swap.UsePatched();
        ResetWalks();
        Run();
        bench::Count("form_1000_fields_x100", Host ? "stock_walks_host" : "stock_walks_new", Walks());
    }
    Swap.UseHost(); // the class tables end with this program: leave the stock routines in place
    SetFormData(Form.Ref(), nullptr);
    return 0;
}
